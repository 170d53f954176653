// The Screenshots page's preview after a re-run: a new caption title is written
// to the same file name, and the page must show the new picture, not the one
// the browser loaded (and may have cached) for the first run.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { createHash } from 'node:crypto';
import { execFileSync } from 'node:child_process';
import { appendFileSync, mkdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { builtProgram, homeEnv, launchChromium, makeHome, startProgram, stopProgram } from './support/program.mjs';

const binary = path.resolve(process.env.BQ_VIEW_BINARY ?? builtProgram('src', 'brightquay'));
const shotsDir = process.env.BQ_SCREENSHOT_DIR;

let home, browser, project, shot, dialogScript;

const projectFile = () => JSON.parse(readFileSync(path.join(project, 'brightquay.json'), 'utf8'));
const sha256 = (bytes) => createHash('sha256').update(bytes).digest('hex');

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

before(async () => {
  home = makeHome('bq-preview-', ['config/brightquay', 'data', 'projects', 'raw']);
  project = path.join(home, 'projects', 'shop');
  mkdirSync(project, { recursive: true });
  shot = path.join(home, 'raw', 'shot.png');
  execFileSync('convert-im6.q16', ['-size', '1179x2556', 'xc:hsl(200,60%,45%)', shot]);
  // One iPhone size and no Android targets: a single exported image per run.
  writeFileSync(
    path.join(project, 'brightquay.json'),
    JSON.stringify({
      app_name: 'Shop',
      platform_type: 'ios_android',
      ios_targets: [true, false, false, false],
      android_targets: [false, false],
      primary_color: '#FFFFFF',
      secondary_color: '#000000',
    }),
  );
  writeFileSync(
    path.join(home, 'config', 'brightquay', 'settings.json'),
    JSON.stringify({ fal_key: '', inference_steps: 28, recent_projects: [project] }),
  );
  dialogScript = path.join(home, 'dialogs.txt');
  writeFileSync(dialogScript, '');
  browser = await launchChromium();
});

after(async () => {
  await browser?.close();
  rmSync(home, { recursive: true, force: true });
});

const step = (page, label) => page.locator('.ws-step', { hasText: label }).first().click();

// The first preview's address and its pixels as the page decoded them (a
// digest of the whole picture and the mean colour of the caption band).
async function shownPreview(page) {
  const img = page.locator('.preview-img').first();
  await eventually(
    async () => assert.ok(await img.evaluate((el) => el.complete && el.naturalWidth > 0)),
    'preview decoded',
  );
  return img.evaluate(async (el) => {
    const canvas = document.createElement('canvas');
    canvas.width = el.naturalWidth;
    canvas.height = el.naturalHeight;
    const context = canvas.getContext('2d');
    context.drawImage(el, 0, 0);
    const all = context.getImageData(0, 0, canvas.width, canvas.height).data;
    const digest = Array.from(new Uint8Array(await crypto.subtle.digest('SHA-256', all)))
      .map((b) => b.toString(16).padStart(2, '0'))
      .join('');
    // The title's band (rows 170..345 of the composer's 2796-row canvas): its ink changes with the text.
    const scale = canvas.height / 2796;
    const band = context.getImageData(0, Math.round(170 * scale), canvas.width, Math.round(175 * scale)).data;
    let ink = 0;
    for (let i = 0; i < band.length; i += 4) if (band[i] + band[i + 1] + band[i + 2] < 384) ++ink;
    return { src: el.getAttribute('src'), digest, ink };
  });
}

test('the preview shows the new picture after a re-run with a new title', async () => {
  const env = { ...homeEnv(home), BRIGHTQUAY_MAKER_URL: '', DISABLE_UPDATE_CHECK: '1' };
  const { program, address } = await startProgram(binary, ['--headless', '--dialog-script', dialogScript], {
    env,
    cwd: home,
    holdKeyLock: true,
  });
  const page = await browser.newPage({ viewport: { width: 1020, height: 860 } });
  // Every image body the browser really received from the page server.
  const received = [];
  page.on('response', (response) => {
    if (!new URL(response.url()).pathname.startsWith('/localimg/')) return;
    received.push({ status: response.status(), url: response.url(), body: response.body().catch(() => null) });
  });
  const fileOf = (src) => decodeURIComponent(new URL(src, address).pathname.slice('/localimg/'.length));
  try {
    await page.goto(address);
    await page.locator('.picker-recent-item', { hasText: project }).first().click();
    await page.locator('.ws').waitFor();

    // The source image through the file dialog, and its title.
    await step(page, 'Languages');
    appendFileSync(dialogScript, `${shot}\n`);
    await page.getByRole('button', { name: 'Add Images…' }).click();
    const title = page.locator('.source-item').nth(0).locator('input').nth(0);
    await title.waitFor();
    await title.fill('Hi');
    await eventually(async () => assert.deepEqual(projectFile().locale_texts['en-US'], [['Hi', '']]), 'title saved');

    const run = async () => {
      await step(page, 'Screenshots');
      const manual = page.locator('.btn-manual');
      await manual.click();
      await eventually(async () => assert.equal((await manual.textContent()).trim(), 'Generating…'), 'running');
      await eventually(async () => assert.equal((await manual.textContent()).trim(), 'Generate Manual'), 'done', 40000);
      assert.equal(await page.locator('.error-card').count(), 0);
      return shownPreview(page);
    };

    const first = await run();
    assert.ok(first.src.startsWith('/localimg/'), first.src);
    const shown = fileOf(first.src);
    assert.ok(shown.startsWith(project), shown);
    const firstFile = readFileSync(shown);
    assert.ok(first.ink > 1000, `first title drawn (${first.ink} dark pixels)`);

    // A much longer title: the picture changes under the same file name.
    await step(page, 'Languages');
    await title.fill('Track every single order');
    await eventually(
      async () => assert.deepEqual(projectFile().locale_texts['en-US'], [['Track every single order', '']]),
      'new title saved',
    );
    const second = await run();
    assert.equal(fileOf(second.src), shown, 'the same file, rewritten');
    const secondFile = readFileSync(shown);
    if (shotsDir) {
      mkdirSync(shotsDir, { recursive: true });
      await page.screenshot({ path: path.join(shotsDir, 'preview-rerun.png'), fullPage: true });
    }

    assert.notEqual(sha256(secondFile), sha256(firstFile), 'the export itself changed');
    assert.notEqual(second.digest, first.digest, 'the decoded picture differs');
    assert.ok(second.ink > first.ink * 2, `the longer title is shown (${first.ink} -> ${second.ink} dark pixels)`);
    assert.notEqual(second.src, first.src, 'the address names the new version');
    // What the browser last received for the shown address is the new file, byte for byte.
    const last = received.filter((r) => r.url.endsWith(second.src)).at(-1);
    assert.ok(last, `the new address was loaded (${received.map((r) => r.status).join(', ')})`);
    assert.equal(last.status, 200);
    assert.equal(sha256(await last.body), sha256(secondFile));
  } finally {
    await page.close();
    await stopProgram(program);
  }
});
