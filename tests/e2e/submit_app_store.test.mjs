// The Submit step's App Store card in Chromium against a loopback App Store
// Connect (BRIGHTQUAY_ASC_URL): its check rows, the listing upload and the
// review submission with their spinners and disabled buttons while they run.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { once } from 'node:events';
import { copyFileSync, mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { builtProgram, homeEnv, launchChromium, makeHome, startProgram, stopProgram } from './support/program.mjs';

const sourceDir = process.env.BQ_SOURCE_DIR ?? '.';
const binary = builtProgram('src', 'brightquay');
const mockBinary = builtProgram('tests', 'programs', 'asc_mock', 'asc_mock');
const shotsDir = process.env.BQ_SCREENSHOT_DIR;

let home, project, browser, mock, app;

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
    await new Promise((resolve) => setTimeout(resolve, 600));
    await page.screenshot({ path: path.join(shotsDir, `${name}-${theme}.png`), fullPage: false });
  }
}

before(async () => {
  home = makeHome('bq-submit-', ['config/brightquay', 'data', 'projects/acme/shots']);
  project = path.join(home, 'projects', 'acme');
  const key = path.join(project, 'AuthKey_K1.p8');
  execFileSync('openssl', ['genpkey', '-algorithm', 'EC', '-pkeyopt', 'ec_paramgen_curve:P-256', '-out', key]);
  mkdirSync(path.join(project, 'fastlane'), { recursive: true });
  writeFileSync(
    path.join(project, 'fastlane', '.env'),
    `APP_STORE_CONNECT_API_KEY_KEY_ID=K1\nAPP_STORE_CONNECT_API_KEY_ISSUER_ID=issuer-1\nAPP_STORE_CONNECT_API_KEY_KEY_FILEPATH=${key}\n`,
  );
  const shot = path.join(project, 'shots', 'ios_iphone_67-01.png');
  copyFileSync(path.join(sourceDir, 'tests', 'e2e', 'view_icon.png'), shot);
  writeFileSync(
    path.join(project, 'brightquay.json'),
    JSON.stringify({
      platform_type: 'ios',
      app_name: 'Acme',
      version: '1.0.0',
      ios_bundle_id: 'com.acme.app',
      locales: ['en-US'],
      store_texts: { 'en-US': { description: 'The best app.', whats_new: 'First release' } },
      support_url: 'https://acme.example/help',
      output_paths: [['iOS iPhone 6.7" Display [en-US] #1', shot]],
      releases: [{ at: '2026-01-01 10:00', platform: 'ios', version: '1.0.0', build: 7, action: 'Uploaded build' }],
    }),
  );
  writeFileSync(
    path.join(home, 'config', 'brightquay', 'settings.json'),
    JSON.stringify({ fal_key: '', inference_steps: 28, recent_projects: [project] }),
  );

  mock = await startProgram(mockBinary, ['--delay-ms', '250'], { name: 'the store mock' });
  const env = {
    ...homeEnv(home),
    BRIGHTQUAY_MAKER_URL: '',
    DISABLE_UPDATE_CHECK: '1',
    BRIGHTQUAY_ASC_URL: mock.address,
    BRIGHTQUAY_WAIT_SCALE: '0.02',
  };
  for (const name of ['APP_STORE_CONNECT_API_KEY_KEY_ID', 'APP_STORE_CONNECT_API_KEY_ISSUER_ID', 'APP_STORE_CONNECT_API_KEY_KEY_FILEPATH'])
    delete env[name];
  app = await startProgram(binary, ['--headless'], { env, cwd: home, holdKeyLock: true });
  browser = await launchChromium();
});

after(async () => {
  await browser?.close();
  await stopProgram(app?.program);
  if (mock?.program && mock.program.exitCode === null) {
    mock.program.kill('SIGTERM');
    const [code] = await once(mock.program, 'exit');
    // The mock exits 3 when a request was not one the API description declares.
    assert.equal(code, 0, 'every store request is a declared operation');
  }
});

test('the App Store card uploads the listing and submits the build for review', async () => {
  const page = await browser.newPage({ viewport: { width: 1020, height: 860 } });
  await page.goto(app.address);
  await page.locator('.picker-recent-item', { hasText: project }).first().click();
  await page.locator('.ws').waitFor();
  await page.locator('.ws-step', { hasText: 'Submit' }).click();

  const card = page.locator('.platform-card', { hasText: 'App Store' });
  await card.waitFor();
  const rows = await card.locator('.check-row').evaluateAll((items) =>
    items.map((item) => `${item.querySelector('.check-label').textContent}|${item.querySelector('.check-detail').textContent}|${item.classList.contains('check-ok')}`),
  );
  assert.deepEqual(rows, [
    'Account|com.acme.app|true',
    'Version|1.0.0|true',
    'Store text|1 of 1 languages described|true',
    'Screenshots|1 files · 1 of 1 languages|true',
    'IPA|Not built yet|false',
  ]);
  const upload = card.getByRole('button', { name: 'Upload IPA' });
  assert.equal(await upload.isDisabled(), true);
  await screenshots(page, 'submit-app-store');

  const listingStage = card.locator('.release-stage', { hasText: '1 · Listing' });
  await listingStage.getByRole('button', { name: 'Upload listing' }).click();
  const busy = listingStage.locator('button.stage-btn');
  await eventually(async () => {
    assert.equal((await busy.textContent()).trim(), 'Uploading…');
    assert.equal(await busy.isDisabled(), true);
    assert.equal(await busy.locator('.spinner').count(), 1);
  }, 'the listing button while the job runs');
  assert.equal(await listingStage.locator('.publish-running').count(), 1);
  await screenshots(page, 'submit-app-store-running');
  await eventually(async () => {
    assert.equal((await listingStage.locator('.publish-status').textContent()).trim(), 'Uploaded');
  }, 'the listing job ends done', 60000);
  assert.equal(await listingStage.getByRole('button', { name: 'Upload listing' }).isDisabled(), false);

  const reviewStage = card.locator('.release-stage', { hasText: '3 · App Review' });
  await reviewStage.getByRole('button', { name: 'Submit for review' }).click();
  await eventually(async () => {
    const button = reviewStage.locator('button.btn-publish');
    assert.equal((await button.textContent()).trim(), 'Submitting…');
    assert.equal(await button.isDisabled(), true);
  }, 'the review button while the job runs');
  await eventually(async () => {
    assert.equal((await reviewStage.locator('.publish-status').textContent()).trim(), '1.0.0 (7) submitted for review');
  }, 'the review job ends done', 60000);
  await screenshots(page, 'submit-app-store-done');

  // The record reaches the disk through the save queue, just after the card shows it.
  await eventually(() => {
    const saved = JSON.parse(readFileSync(path.join(project, 'brightquay.json'), 'utf8'));
    assert.deepEqual(
      saved.releases.slice(0, 2).map((record) => record.action),
      ['Submitted for review', 'Listing uploaded'],
    );
  }, 'the review record is saved');
  await page.close();
});
