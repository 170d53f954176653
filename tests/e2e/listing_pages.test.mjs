// The three store-listing pages headless in Chromium: languages and their raw
// screenshots, the Screenshots page running a manual export, and the store
// texts with their counters.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { existsSync, mkdirSync, readFileSync, rmSync, writeFileSync, appendFileSync } from 'node:fs';
import path from 'node:path';
import { builtProgram, homeEnv, launchChromium, makeHome, startProgram, stopProgram } from './support/program.mjs';

const binary = process.env.BQ_VIEW_BINARY ?? builtProgram('src', 'brightquay');
const shotsDir = process.env.BQ_SCREENSHOT_DIR;

let home, browser, dialogScript, project, shots;

const projectFile = () => JSON.parse(readFileSync(path.join(project, 'brightquay.json'), 'utf8'));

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
const expectText = (locator, text) =>
  eventually(async () => assert.equal((await locator.textContent()).trim(), text), `text of ${locator}`);
const expectTexts = (locator, texts) =>
  eventually(async () => assert.deepEqual((await locator.allTextContents()).map((t) => t.trim()), texts), `texts of ${locator}`);
const expectSaved = (check, what) => eventually(async () => check(projectFile()), what);

async function screenshots(page, name) {
  if (!shotsDir) return;
  mkdirSync(shotsDir, { recursive: true });
  await page.evaluate(() => window.scrollTo(0, 0));
  for (const theme of ['dark', 'light']) {
    await page.evaluate((light) => document.body.classList.toggle('light', light), theme === 'light');
    await new Promise((resolve) => setTimeout(resolve, 600));
    await page.screenshot({ path: path.join(shotsDir, `${name}-${theme}.png`), fullPage: true });
  }
}

before(async () => {
  home = makeHome('bq-listing-', ['config/brightquay', 'data', 'projects', 'raw']);
  project = path.join(home, 'projects', 'shop');
  mkdirSync(project, { recursive: true });
  writeFileSync(
    path.join(project, 'brightquay.json'),
    JSON.stringify({
      app_name: 'A Shop With A Rather Long Name',
      platform_type: 'ios_android',
      ios_targets: [true, true, true, true],
      android_targets: [true, true],
      primary_color: '#3B82F6',
      secondary_color: '#FFFFFF',
    }),
  );
  // Raw screenshots with a blank in their names, as a phone's files often have.
  shots = [1, 2, 3].map((n) => path.join(home, 'raw', `shot ${n}.png`));
  for (const [i, file] of shots.entries())
    execFileSync('convert-im6.q16', ['-size', '1179x2556', `xc:hsl(${i * 110},70%,50%)`, file]);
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

async function start() {
  writeFileSync(dialogScript, '');  // each run answers its dialogs from the first line
  const env = {
    ...homeEnv(home),
    BRIGHTQUAY_MAKER_URL: '',
    DISABLE_UPDATE_CHECK: '1',
    BRIGHTQUAY_FAL_URL: 'http://127.0.0.1:9',
  };
  const { program, address } = await startProgram(binary, ['--headless', '--dialog-script', dialogScript], {
    env,
    cwd: home,
    holdKeyLock: true,
  });
  const page = await browser.newPage({ viewport: { width: 1020, height: 860 } });
  await page.goto(address);
  await page.locator('.picker-recent-item', { hasText: project }).first().click();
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

test('languages: add, remove, switch tabs, add images and captions', async () => {
  const { page, stop } = await start();
  try {
    await step(page, 'Languages');
    const tabs = page.locator('.lang-tab .lang-tab-name');
    await expectTexts(tabs, ['English']);
    assert.equal(await page.locator('.lang-tab .lang-tab-remove').count(), 0);
    await expectText(page.locator('.tab-badge'), '0');
    assert.equal(await page.locator('.tab-badge').getAttribute('class'), 'tab-badge tab-badge-empty');

    await page.getByRole('button', { name: 'Add language' }).click();
    await expectTexts(page.locator('.lang-picker-name'), [
      'Arabic', 'French', 'Hindi', 'Indonesian', 'Malay', 'Albanian', 'Turkish', 'Urdu', 'Chinese (Simplified)',
    ]);
    await page.locator('.lang-picker-item', { hasText: 'French' }).click();
    await expectTexts(tabs, ['English', 'French']);
    assert.equal(await page.locator('.lang-picker-dropdown').count(), 0);
    await expectText(page.locator('.lang-tab-active .lang-tab-name'), 'French');
    await expectText(page.locator('.lang-tab-images-hint'), 'Images here belong to French only.');
    await page.getByRole('button', { name: 'Add language' }).click();
    await page.locator('.lang-picker-item', { hasText: 'Hindi' }).click();
    await expectTexts(tabs, ['English', 'French', 'Hindi']);
    await expectSaved((p) => assert.deepEqual(p.locales, ['en-US', 'fr-FR', 'hi']), 'locales saved');

    // Removing Hindi (not selected after switching to English) keeps English selected
    // and never selects the removed tab.
    await page.locator('.lang-tab', { hasText: 'English' }).click();
    await page.getByRole('button', { name: 'Remove Hindi' }).click();
    await expectTexts(tabs, ['English', 'French']);
    await expectText(page.locator('.lang-tab-active .lang-tab-name'), 'English');

    // Images through the dialog: two, then one again with a new one (no duplicate).
    appendFileSync(dialogScript, `${shots[0]}\t${shots[1]}\n${shots[1]}\t${shots[2]}\n`);
    await page.getByRole('button', { name: 'Add Images…' }).click();
    await eventually(async () => assert.equal(await page.locator('.source-item').count(), 2), 'two rows');
    await page.getByRole('button', { name: 'Add Images…' }).click();
    await eventually(async () => assert.equal(await page.locator('.source-item').count(), 3), 'three rows');
    await expectTexts(page.locator('.source-index'), ['1.', '2.', '3.']);
    const thumb = await page.locator('.source-thumb').first().getAttribute('src');
    assert.ok(thumb.startsWith('/localimg/') && thumb.includes('%20') && thumb.includes('%2F'), thumb);
    await eventually(
      async () => assert.ok(await page.locator('.source-thumb').first().evaluate((img) => img.naturalWidth === 1179)),
      'thumbnail loaded',
    );
    await expectSaved((p) => {
      assert.deepEqual(p.locale_sources['en-US'], shots);
      assert.deepEqual(p.locale_texts['en-US'], [['', ''], ['', ''], ['', '']]);
    }, 'images and padded captions saved');

    await page.locator('.source-item').nth(0).locator('input').nth(0).fill('Welcome');
    await page.locator('.source-item').nth(1).locator('input').nth(1).fill('Everything in one place');
    await expectSaved(
      (p) => assert.deepEqual(p.locale_texts['en-US'], [['Welcome', ''], ['', 'Everything in one place'], ['', '']]),
      'captions saved',
    );
    await expectText(page.locator('.lang-tab-active .tab-badge'), '3');
    await screenshots(page, 'languages');

    // The French tab has its own (empty) list.
    await page.locator('.lang-tab', { hasText: 'French' }).click();
    await expectText(page.locator('.source-empty'),
      'Add the raw app screenshots for French to get started. Titles and descriptions become the captions on manual screenshots.');
  } finally {
    await stop();
  }
});

test('screenshots: manual run with spinners, previews, files; the AI error card', async () => {
  const { page, stop } = await start();
  try {
    await step(page, 'Screenshots');
    await expectText(page.locator('.notice-card p'), 'No source images yet for: French.');
    await page.getByRole('button', { name: 'Go to Languages' }).click();
    await page.locator('.lang-tab').first().waitFor();
    await page.locator('.lang-tab', { hasText: 'French' }).click();
    appendFileSync(dialogScript, `${shots[2]}\n`);
    await page.getByRole('button', { name: 'Add Images…' }).click();
    await eventually(async () => assert.equal(await page.locator('.source-item').count(), 1), 'french row');
    await step(page, 'Screenshots');
    assert.equal(await page.locator('.notice-card').count(), 0);

    // The hex field stores only complete colours.
    const hex = page.locator('.hex-input').first();
    await hex.fill('#3B82F');
    await hex.fill('0f766e');
    await expectSaved((p) => assert.equal(p.primary_color, '#0f766e'), 'colour saved');

    const manual = page.locator('.btn-manual');
    const ai = page.locator('.btn-generate.btn-primary');
    await manual.click();
    await eventually(async () => {
      assert.equal((await manual.textContent()).trim(), 'Generating…');
      assert.ok(await manual.isDisabled());
      assert.ok(await ai.isDisabled());
      assert.equal(await manual.locator('.spinner.spinner-dark').count(), 1);
    }, 'running');
    await eventually(async () => assert.equal((await manual.textContent()).trim(), 'Generate Manual'), 'done', 60000);
    assert.ok(!(await manual.isDisabled()));
    await expectTexts(page.locator('.preview-label'), ['Screen 1', 'Screen 2', 'Screen 3', 'Screen 4']);
    const preview = await page.locator('.preview-img').first().getAttribute('src');
    assert.ok(preview.startsWith('/localimg/'), preview);
    await eventually(
      async () => assert.ok(await page.locator('.preview-img').first().evaluate((img) => img.naturalWidth === 1290)),
      'preview loaded',
    );
    await expectText(page.locator('.saved-files summary'), '22 saved files');
    for (const file of [
      'fastlane/screenshots/ios/en-US/ios_iphone_67-03.png',
      'fastlane/screenshots/ios/fr-FR/ios_iphone_67-01.png',
      'fastlane/metadata/android/en-US/images/phoneScreenshots/03.png',
      'fastlane/metadata/android/en-US/images/featureGraphic.png',
      'fastlane/metadata/android/fr-FR/images/featureGraphic.png',
    ])
      assert.ok(existsSync(path.join(project, file)), file);
    await screenshots(page, 'screenshots');

    // No key for the image service: the run fails at once and the card says so.
    await page.locator('.theme-textarea').fill('calm ocean at dawn');
    await expectSaved((p) => assert.equal(p.theme_prompt, 'calm ocean at dawn'), 'theme saved');
    await ai.click();
    await page.locator('.error-card').waitFor();
    assert.match(await page.locator('.error-card p').textContent(), /Settings/);
    await expectTexts(page.locator('.theme-chip'), ['calm ocean at dawn']);
    await screenshots(page, 'screenshots-error');
    await page.getByRole('button', { name: 'Dismiss' }).click();
    await eventually(async () => assert.equal(await page.locator('.error-card').count(), 0), 'dismissed');
  } finally {
    await stop();
  }
});

test('store text: counters, copy from English, the Play title hint', async () => {
  const { page, stop } = await start();
  try {
    await step(page, 'Store text');
    await expectTexts(page.locator('.lang-tab .lang-tab-name'), ['English', 'French']);
    assert.equal(await page.getByRole('button', { name: 'Copy from English' }).count(), 0);
    const hint = page.locator('.card', { hasText: 'Google Play' }).locator('p.settings-hint').last();
    await expectText(hint, 'The Play title is the App Name from the App step ("A Shop With A Rather Long Name", 30/30).');
    assert.equal(await hint.getAttribute('class'), 'settings-hint');

    const description = page.locator('.meta-body textarea').first();
    await description.fill('x'.repeat(4001));
    const counter = page.locator('.meta-body .char-count').first();
    await expectText(counter, '4001/4000');
    assert.equal(await counter.getAttribute('class'), 'char-count char-over');
    await description.fill('Ünïcødé');
    await expectText(counter, '7/4000');
    assert.equal(await page.locator('.lang-tab-active .tab-done').count(), 0);  // short description missing
    await page.locator('.card', { hasText: 'Google Play' }).locator('input.text-input').fill('Shop fast');
    await eventually(async () => assert.equal(await page.locator('.lang-tab-active .tab-done').count(), 1), 'done mark');

    await page.locator('.lang-tab', { hasText: 'French' }).click();
    const copy = page.getByRole('button', { name: 'Copy from English' });
    await copy.waitFor();
    assert.equal(await copy.getAttribute('title'), 'Start from the English text, then translate');
    await copy.click();
    await expectSaved((p) => assert.equal(p.store_texts['fr-FR'].description, 'Ünïcødé'), 'copied');
    await expectText(page.locator('.meta-body .char-count').first(), '7/4000');
    await screenshots(page, 'store-text');
    // The same language shows on the Languages page.
    await step(page, 'Languages');
    await expectText(page.locator('.lang-tab-active .lang-tab-name'), 'French');
  } finally {
    await stop();
  }
});
