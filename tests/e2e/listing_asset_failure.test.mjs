// An App Store listing upload whose screenshot App Store Connect cannot
// process: the drawer names the file and the store's code, and the project
// gets no "Listing uploaded" record.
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

before(async () => {
  home = makeHome('bq-asset-', ['config/brightquay', 'data', 'projects/acme/shots']);
  project = path.join(home, 'projects', 'acme');
  const key = path.join(project, 'AuthKey_K1.p8');
  execFileSync('openssl', ['genpkey', '-algorithm', 'EC', '-pkeyopt', 'ec_paramgen_curve:P-256', '-out', key]);
  mkdirSync(path.join(project, 'fastlane'), { recursive: true });
  writeFileSync(
    path.join(project, 'fastlane', '.env'),
    `APP_STORE_CONNECT_API_KEY_KEY_ID=K1\nAPP_STORE_CONNECT_API_KEY_ISSUER_ID=issuer-1\nAPP_STORE_CONNECT_API_KEY_KEY_FILEPATH=${key}\n`,
  );
  const shots = ['ios_iphone_67-01.png', 'ios_iphone_67-02.png'].map((name) => {
    const shot = path.join(project, 'shots', name);
    copyFileSync(path.join(sourceDir, 'tests', 'e2e', 'view_icon.png'), shot);
    return shot;
  });
  writeFileSync(
    path.join(project, 'brightquay.json'),
    JSON.stringify({
      platform_type: 'ios',
      app_name: 'Acme',
      version: '1.0.0',
      ios_bundle_id: 'com.acme.app',
      locales: ['en-US'],
      store_texts: { 'en-US': { description: 'The best app.' } },
      support_url: 'https://acme.example/help',
      output_paths: shots.map((shot, i) => [`iOS iPhone 6.7" Display [en-US] #${i + 1}`, shot]),
    }),
  );
  writeFileSync(
    path.join(home, 'config', 'brightquay', 'settings.json'),
    JSON.stringify({ fal_key: '', inference_steps: 28, recent_projects: [project] }),
  );

  mock = await startProgram(mockBinary, ['--failing-asset', 'ios_iphone_67-02.png:IMAGE_INCORRECT_DIMENSIONS'], { name: 'the store mock' });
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
    assert.equal(code, 0, 'every store request is a declared operation');
  }
});

test('a screenshot the store cannot process fails the listing upload with its file and code', async () => {
  const page = await browser.newPage({ viewport: { width: 1020, height: 860 } });
  await page.goto(app.address);
  await page.locator('.picker-recent-item', { hasText: project }).first().click();
  await page.locator('.ws-step', { hasText: 'Submit' }).click();
  const card = page.locator('.platform-card', { hasText: 'App Store' });
  const listingStage = card.locator('.release-stage', { hasText: '1 · Listing' });
  await listingStage.getByRole('button', { name: 'Upload listing' }).click();

  const failure = page.locator('.drawer .drawer-error');
  await failure.waitFor({ timeout: 60000 });
  assert.equal(
    (await failure.textContent()).trim(),
    '[en-US] iPhone 6.7" Display ios_iphone_67-02.png: IMAGE_INCORRECT_DIMENSIONS — The dimensions of the screenshot are not allowed for this display type.',
  );
  const log = await page.locator('.drawer .log-line').allTextContents();
  assert.ok(log.includes('   ✅ ios_iphone_67-01.png'), log.join('\n'));
  assert.ok(!log.includes('   ✅ ios_iphone_67-02.png'));
  assert.ok(!log.some((line) => line.startsWith('🎉')));
  assert.notEqual((await listingStage.locator('.publish-status').textContent()).trim(), 'Uploaded');
  const saved = JSON.parse(readFileSync(path.join(project, 'brightquay.json'), 'utf8'));
  assert.ok(!(saved.releases ?? []).some((record) => record.action === 'Listing uploaded'));
  if (process.env.BQ_SCREENSHOT_DIR) {
    mkdirSync(process.env.BQ_SCREENSHOT_DIR, { recursive: true });
    await page.screenshot({ path: path.join(process.env.BQ_SCREENSHOT_DIR, 'listing-asset-failure.png') });
  }
  await page.close();
});
