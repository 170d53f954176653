// The Submit step's Google Play card, History and store status card in
// Chromium against a loopback Google (BRIGHTQUAY_PLAY_URL and
// BRIGHTQUAY_GOOGLE_TOKEN_URL) and a loopback App Store Connect: the track and
// status selects save at once, the release waits for an AAB, both jobs show
// their spinners, and the refresh lists what both stores hold.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { once } from 'node:events';
import { copyFileSync, mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { builtProgram, homeEnv, launchChromium, makeHome, startProgram, stopProgram } from './support/program.mjs';

const sourceDir = process.env.BQ_SOURCE_DIR ?? '.';
const binary = builtProgram('src', 'brightquay');
const playBinary = builtProgram('tests', 'programs', 'play_mock', 'play_mock');
const ascBinary = builtProgram('tests', 'programs', 'asc_mock', 'asc_mock');
const shotsDir = process.env.BQ_SCREENSHOT_DIR;

let home, project, browser, google, apple, app;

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
    await page.screenshot({ path: path.join(shotsDir, `${name}-${theme}.png`), fullPage: true });
  }
}

const saved = () => JSON.parse(readFileSync(path.join(project, 'brightquay.json'), 'utf8'));

async function stopMock(mock) {
  if (!mock?.program || mock.program.exitCode !== null) return;
  mock.program.kill('SIGTERM');
  const [code] = await once(mock.program, 'exit');
  // A mock exits 3 when a request was not one its API description declares.
  assert.equal(code, 0, 'every store request is a declared operation');
}

before(async () => {
  home = makeHome('bq-play-', ['config/brightquay', 'data', 'projects/acme/shots']);
  project = path.join(home, 'projects', 'acme');
  const ascKey = path.join(project, 'AuthKey_K1.p8');
  execFileSync('openssl', ['genpkey', '-algorithm', 'EC', '-pkeyopt', 'ec_paramgen_curve:P-256', '-out', ascKey], { stdio: 'ignore' });
  const rsaKey = execFileSync('openssl', ['genpkey', '-algorithm', 'RSA', '-pkeyopt', 'rsa_keygen_bits:2048'], { stdio: ['ignore', 'pipe', 'ignore'] }).toString();
  const playKey = path.join(project, 'play.json');
  writeFileSync(playKey, JSON.stringify({ type: 'service_account', client_email: 'ci@acme.iam.gserviceaccount.com', private_key: rsaKey }));
  mkdirSync(path.join(project, 'fastlane'), { recursive: true });
  writeFileSync(
    path.join(project, 'fastlane', '.env'),
    `APP_STORE_CONNECT_API_KEY_KEY_ID=K1\nAPP_STORE_CONNECT_API_KEY_ISSUER_ID=issuer-1\nAPP_STORE_CONNECT_API_KEY_KEY_FILEPATH=${ascKey}\nGOOGLE_PLAY_JSON_KEY=${playKey}\n`,
  );
  const phone = path.join(project, 'shots', 'android_phone-01.png');
  copyFileSync(path.join(sourceDir, 'tests', 'e2e', 'view_icon.png'), phone);
  mkdirSync(path.join(project, 'target', 'dx', 'acme', 'release', 'android', 'app', 'app'), { recursive: true });
  writeFileSync(
    path.join(project, 'target', 'dx', 'acme', 'release', 'android', 'app', 'app', 'build.gradle.kts'),
    'android {\n    defaultConfig {\n        versionCode = 12\n    }\n}\n',
  );
  writeFileSync(
    path.join(project, 'brightquay.json'),
    JSON.stringify({
      platform_type: 'ios_android',
      app_name: 'Acme',
      project_slug: 'acme',
      version: '1.2.0',
      ios_bundle_id: 'com.acme.app',
      android_bundle_id: 'com.acme.app',
      locales: ['en-US'],
      store_texts: { 'en-US': { description: 'The best app.', short_description: 'Best.', whats_new: 'Faster sync' } },
      support_url: 'https://acme.example/help',
      output_paths: [['Android Phone [en-US] #1', phone]],
    }),
  );
  writeFileSync(
    path.join(home, 'config', 'brightquay', 'settings.json'),
    JSON.stringify({ fal_key: '', inference_steps: 28, recent_projects: [project] }),
  );

  google = await startProgram(playBinary, ['--delay-ms', '300'], { name: 'the Google mock' });
  apple = await startProgram(ascBinary, [], { name: 'the App Store mock' });
  const env = {
    ...homeEnv(home),
    BRIGHTQUAY_MAKER_URL: '',
    DISABLE_UPDATE_CHECK: '1',
    BRIGHTQUAY_ASC_URL: apple.address,
    BRIGHTQUAY_PLAY_URL: google.address,
    BRIGHTQUAY_GOOGLE_TOKEN_URL: `${google.address}/token`,
  };
  for (const name of ['APP_STORE_CONNECT_API_KEY_KEY_ID', 'APP_STORE_CONNECT_API_KEY_ISSUER_ID',
    'APP_STORE_CONNECT_API_KEY_KEY_FILEPATH', 'GOOGLE_PLAY_JSON_KEY', 'ANDROID_PACKAGE_NAME'])
    delete env[name];
  app = await startProgram(binary, ['--headless'], { env, cwd: home, holdKeyLock: true });
  browser = await launchChromium();
});

after(async () => {
  await browser?.close();
  await stopProgram(app?.program);
  await stopMock(google);
  await stopMock(apple);
});

test('the Google Play card releases the AAB, and the status card shows both stores', async () => {
  const page = await browser.newPage({ viewport: { width: 1020, height: 860 } });
  await page.goto(app.address);
  await page.locator('.picker-recent-item', { hasText: project }).first().click();
  await page.locator('.ws').waitFor();
  await page.locator('.ws-step', { hasText: 'Submit' }).click();

  const card = page.locator('.platform-card', { hasText: 'Google Play' });
  await card.waitFor();
  const rows = await card.locator('.check-row').evaluateAll((items) =>
    items.map((item) => `${item.querySelector('.check-label').textContent}|${item.querySelector('.check-detail').textContent}|${item.classList.contains('check-ok')}`),
  );
  assert.deepEqual(rows, [
    'Account|com.acme.app|true',
    'Store text|1 of 1 languages described|true',
    'Screenshots|1 files|true',
    'AAB|Not built yet|false',
  ]);
  const release = card.getByRole('button', { name: 'Release AAB' });
  assert.equal(await release.isDisabled(), true);
  assert.equal(await page.locator('.card', { hasText: 'History' }).locator('.output-empty').textContent(),
    'Uploads and releases will be listed here.');

  // An AAB appears; the project opened again shows it.
  writeFileSync(path.join(project, 'acme_release.aab'), 'PK\u0003\u0004 bundle');
  await page.getByRole('button', { name: 'Back to projects' }).click();
  await page.locator('.picker-recent-item', { hasText: project }).first().click();
  await page.locator('.ws-step', { hasText: 'Submit' }).click();
  await card.waitFor();
  await card.locator('select[aria-label="Track"]').selectOption('beta');
  await eventually(() => assert.equal(saved().play_track, 'beta'), 'the track is saved');
  await card.locator('select[aria-label="Status"]').selectOption('completed');
  await eventually(() => assert.equal(saved().play_release_status, 'completed'), 'the status is saved');
  await eventually(async () => assert.equal(await release.isDisabled(), false), 'release enabled with an AAB');
  await screenshots(page, 'submit-google-play');

  const listingStage = card.locator('.release-stage', { hasText: '1 · Listing' });
  await listingStage.getByRole('button', { name: 'Upload listing' }).click();
  const busy = listingStage.locator('button.stage-btn');
  await eventually(async () => {
    assert.equal((await busy.textContent()).trim(), 'Uploading…');
    assert.equal(await busy.isDisabled(), true);
    assert.equal(await busy.locator('.spinner').count(), 1);
  }, 'the listing button while the job runs');
  await eventually(async () => {
    assert.equal((await listingStage.locator('.publish-status').textContent()).trim(), 'Uploaded');
  }, 'the listing job ends done', 60000);

  const releaseStage = card.locator('.release-stage', { hasText: '2 · Release' });
  await release.click();
  const releasing = releaseStage.locator('button.btn-publish');
  await eventually(async () => {
    assert.equal((await releasing.textContent()).trim(), 'Releasing…');
    assert.equal(await releasing.isDisabled(), true);
    assert.equal((await releaseStage.locator('.publish-running').textContent()).trim(), 'Releasing to beta…');
  }, 'the release button while the job runs');
  await screenshots(page, 'submit-google-play-running');
  await eventually(async () => {
    assert.equal((await releaseStage.locator('.publish-status').textContent()).trim(), '1.2.0 (12) on beta');
  }, 'the release ends done', 60000);

  const history = page.locator('.card', { hasText: 'History' });
  const cells = await history.locator('tbody tr').evaluateAll((trs) =>
    trs.map((tr) => [...tr.querySelectorAll('td')].slice(1).map((td) => td.textContent).join('|')));
  assert.deepEqual(cells, ['Google Play|1.2.0 (12)|Released to beta (completed)', 'Google Play|1.2.0|Listing uploaded']);

  const status = page.locator('.card', { hasText: 'In the stores now' });
  await status.getByRole('button', { name: 'Refresh from the stores' }).click();
  await eventually(async () => {
    assert.match((await status.locator('.publish-status').textContent()).trim(), /^Updated \d\d:\d\d$/);
  }, 'the refresh ends', 30000);
  const found = await status.locator('.check-row').evaluateAll((items) =>
    items.map((item) => `${item.querySelector('.check-label').textContent}|${item.querySelector('.check-detail').textContent}`));
  assert.deepEqual(found, [
    'App Store|1.0.0 — prepare for submission',
    'Google Play|internal: 1.1.0 · completed · versionCode 11',
  ]);
  assert.equal(await status.locator('a', { hasText: 'Play Console' }).getAttribute('target'), '_blank');
  await page.getByRole('button', { name: 'Hide log' }).click();
  await screenshots(page, 'submit-google-play-done');
  await page.close();
});
