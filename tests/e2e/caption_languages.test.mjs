// Captions in scripts the embedded font lacks, exported through the real
// Screenshots page, and the add-language list at the page's edge.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { builtProgram, homeEnv, launchChromium, makeHome, startProgram, stopProgram } from './support/program.mjs';

const binary = path.resolve(process.env.BQ_VIEW_BINARY ?? builtProgram('src', 'brightquay'));
const shotsDir = process.env.BQ_SCREENSHOT_DIR;

const captions = {
  'en-US': ['Track every order', 'Fast and calm'],
  ar: ['مرحبا بكم', 'تتبع كل طلب'],
  'hi-IN': ['हर ऑर्डर ट्रैक करें', 'तेज़ और शांत'],
  'zh-CN': ['跟踪每一个订单', '快速又安心'],
};

let home, browser, project, log;

async function eventually(check, what, timeout = 20000) {
  const until = Date.now() + timeout;
  for (;;) {
    try {
      return await check();
    } catch (error) {
      if (Date.now() > until) throw new Error(`${what}: ${error.message}`);
      await new Promise((resolve) => setTimeout(resolve, 50));
    }
  }
}

async function screenshots(page, name) {
  if (!shotsDir) return;
  mkdirSync(shotsDir, { recursive: true });
  for (const theme of ['dark', 'light']) {
    await page.evaluate((light) => document.body.classList.toggle('light', light), theme === 'light');
    await new Promise((resolve) => setTimeout(resolve, 400));
    await page.screenshot({ path: path.join(shotsDir, `${name}-${theme}.png`), fullPage: true });
  }
}

before(async () => {
  home = makeHome('bq-captions-', ['config/brightquay', 'data', 'projects', 'raw']);
  project = path.join(home, 'projects', 'shop');
  mkdirSync(project, { recursive: true });
  const shot = path.join(home, 'raw', 'shot.png');
  execFileSync('convert-im6.q16', ['-size', '1179x2556', 'xc:hsl(30,70%,50%)', shot]);
  const locales = Object.keys(captions);
  writeFileSync(
    path.join(project, 'brightquay.json'),
    JSON.stringify({
      app_name: 'Shop',
      platform_type: 'ios_android',
      ios_targets: [true, false, false, false],
      android_targets: [false, false],
      primary_color: '#FFFFFF',
      secondary_color: '#000000',
      locales,
      locale_sources: Object.fromEntries(locales.map((code) => [code, [shot]])),
      locale_texts: Object.fromEntries(locales.map((code) => [code, [captions[code]]])),
    }),
  );
  writeFileSync(
    path.join(home, 'config', 'brightquay', 'settings.json'),
    JSON.stringify({ fal_key: '', inference_steps: 28, recent_projects: [project] }),
  );
  log = path.join(home, 'stderr.log');
  browser = await launchChromium();
});

after(async () => {
  await browser?.close();
  rmSync(home, { recursive: true, force: true });
});

// The program with its log (debug level: each caption's fonts and glyph ids) in a file.
async function start(width) {
  writeFileSync(log, '');
  const env = { ...homeEnv(home), BRIGHTQUAY_MAKER_URL: '', DISABLE_UPDATE_CHECK: '1', SPDLOG_LEVEL: 'debug', BQ_LOG: log };
  const { program, address } = await startProgram(
    'bash',
    ['-c', 'exec "$0" "$@" 2>>"$BQ_LOG"', binary, '--headless'],
    { env, cwd: home, holdKeyLock: true },
  );
  const page = await browser.newPage({ viewport: { width, height: 860 } });
  await page.goto(address);
  if (!(await page.locator('.ws').count())) await page.locator('.picker-recent-item', { hasText: project }).first().click();
  await page.locator('.ws').waitFor();
  return {
    page,
    async stop() {
      await page.close();
      await stopProgram(program);
    },
  };
}

const step = (page, label) => page.locator('.ws-step', { hasText: label }).first().click();

// The exported image scaled back to the composer's 1290 × 2796 canvas, as RGB rows.
function master(file) {
  const raw = execFileSync('convert-im6.q16', [file, '-resize', '1290x2796!', '-depth', '8', 'rgb:-'], {
    maxBuffer: 64 << 20,
  });
  return { at: (x, y) => raw.subarray((y * 1290 + x) * 3, (y * 1290 + x) * 3 + 3) };
}

// Columns of a band of rows that hold ink (pixels far from the background).
function inkColumns(image, top, bottom) {
  const background = image.at(5, 5);
  const columns = [];
  for (let x = 0; x < 1290; ++x) {
    let ink = false;
    for (let y = top; y < bottom && !ink; y += 1)
      ink = [0, 1, 2].some((c) => Math.abs(image.at(x, y)[c] - background[c]) > 60);
    columns.push(ink);
  }
  return columns;
}

test('captions in Arabic, Hindi, Chinese and English: real glyphs, in their boxes, Arabic from the right', async () => {
  const { page, stop } = await start(1020);
  try {
    await step(page, 'Screenshots');
    const manual = page.locator('.btn-manual');
    await manual.click();
    await eventually(async () => assert.equal((await manual.textContent()).trim(), 'Generate Manual'), 'done', 60000);
    assert.equal(await page.locator('.error-card').count(), 0);
    await eventually(async () => assert.equal(await page.locator('.preview-img').count(), 4), 'four previews');
    await screenshots(page, 'captions-screenshots-1020');
    await page.setViewportSize({ width: 760, height: 860 });
    await screenshots(page, 'captions-screenshots-760');

    const lines = readFileSync(log, 'utf8').split('\n').filter((line) => line.includes('caption ['));
    for (const [code, texts] of Object.entries(captions)) {
      const file = path.join(project, 'fastlane', 'screenshots', 'ios', code);
      const [name] = execFileSync('ls', [file]).toString().trim().split('\n');
      const image = master(path.join(file, name));
      for (const text of texts) {
        const drawn = lines.filter((line) => line.includes(`caption [${code}] "${text}":`));
        assert.ok(drawn.length > 0, `${code} ${text}: no caption in the log`);
        for (const line of drawn) assert.doesNotMatch(line, /#0( |$)/, `${code}: the missing glyph is drawn`);
      }
      // Ink in the title's and the subtitle's boxes, none above, between the
      // caption and the screenshot, or beyond a small margin of the lines.
      const title = inkColumns(image, 170, 345);
      const subtitle = inkColumns(image, 345, 450);
      assert.ok(title.filter(Boolean).length > 150, `${code}: title ink`);
      assert.ok(subtitle.filter(Boolean).length > 80, `${code}: subtitle ink`);
      assert.ok(!inkColumns(image, 0, 150).some(Boolean), `${code}: ink above the caption`);
      assert.ok(!inkColumns(image, 460, 690).some(Boolean), `${code}: ink below the caption`);

      if (code === 'ar') {
        // "مرحبا بكم": the longer first word is on the right, so the gap
        // between the words lies left of the line's middle.
        const left = title.indexOf(true);
        const right = title.lastIndexOf(true);
        let gap = { start: 0, length: 0 };
        for (let x = left, run = 0; x <= right; ++x) {
          run = title[x] ? 0 : run + 1;
          if (run > gap.length) gap = { start: x - run + 1, length: run };
        }
        assert.ok(gap.length > 15, `word gap ${gap.length}`);
        assert.ok(gap.start + gap.length / 2 < (left + right) / 2, `gap at ${gap.start} in ${left}..${right}`);
      }
    }

    // A character no installed font has: the run fails and says which and where.
    await step(page, 'Languages');
    await page.locator('.lang-tab', { hasText: 'ar' }).first().click();
    await page.locator('.source-item').nth(0).locator('input').nth(0).fill('مرحبا \u0378');
    await step(page, 'Screenshots');
    await manual.click();
    await page.locator('.error-card').waitFor({ timeout: 60000 });
    assert.match(await page.locator('.error-card p').textContent(), /"\u0378" \(U\+0378\) in the ar caption/);
  } finally {
    await stop();
  }
});

test('the add-language list stays on the page with four tabs at 1020 px and at 760 px', async () => {
  // Four of the offered languages, one with a long name, put the "+" near the right edge.
  const file = path.join(project, 'brightquay.json');
  const record = JSON.parse(readFileSync(file, 'utf8'));
  writeFileSync(file, JSON.stringify({ ...record, locales: ['en-US', 'zh-Hans', 'ar-SA', 'fr-FR'] }));
  for (const width of [1020, 760]) {
    const { page, stop } = await start(width);
    try {
      await step(page, 'Languages');
      await page.getByRole('button', { name: 'Add language' }).click();
      const list = page.locator('.lang-picker-dropdown');
      await list.waitFor();
      const box = await list.boundingBox();
      assert.ok(box.x >= 0 && box.x + box.width <= width, `list at ${box.x}..${box.x + box.width}`);
      assert.equal(await page.evaluate(() => document.documentElement.scrollWidth), width);
      for (const item of await page.locator('.lang-picker-item').all()) {
        const row = await item.boundingBox();
        const code = await item.locator('.lang-picker-code').boundingBox();
        assert.ok(code.x >= row.x && code.x + code.width <= row.x + row.width + 0.5, 'code inside its row');
        assert.ok(code.height < 20, 'code on one line');
      }
      await screenshots(page, `captions-languages-${width}`);
      await page.locator('.lang-picker-backdrop').click({ position: { x: 5, y: 5 } });
    } finally {
      await stop();
    }
  }
});
