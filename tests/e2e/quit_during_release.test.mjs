// Quitting while a Google Play release runs: the program deletes the edit it
// opened before it exits, and exits within its 5 s allowance even though the
// bundle upload never gets an answer.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { once } from 'node:events';
import { existsSync, mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { builtProgram, homeEnv, launchChromium, makeHome, startProgram, stopProgram } from './support/program.mjs';

const binary = builtProgram('src', 'brightquay');
const playBinary = builtProgram('tests', 'programs', 'play_mock', 'play_mock');

let home, project, browser, google, calls;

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

const seen = () => (existsSync(calls) ? readFileSync(calls, 'utf8').split('\n').filter(Boolean) : []);

before(async () => {
  home = makeHome('bq-quit-', ['config/brightquay', 'data', 'projects/acme']);
  project = path.join(home, 'projects', 'acme');
  calls = path.join(home, 'google-calls.txt');
  const rsaKey = execFileSync('openssl', ['genpkey', '-algorithm', 'RSA', '-pkeyopt', 'rsa_keygen_bits:2048'], { stdio: ['ignore', 'pipe', 'ignore'] }).toString();
  const playKey = path.join(project, 'play.json');
  writeFileSync(playKey, JSON.stringify({ type: 'service_account', client_email: 'ci@acme.iam.gserviceaccount.com', private_key: rsaKey }));
  mkdirSync(path.join(project, 'fastlane'), { recursive: true });
  writeFileSync(path.join(project, 'fastlane', '.env'), `GOOGLE_PLAY_JSON_KEY=${playKey}\n`);
  const gradleDir = path.join(project, 'target', 'dx', 'acme', 'release', 'android', 'app', 'app');
  mkdirSync(gradleDir, { recursive: true });
  writeFileSync(path.join(gradleDir, 'build.gradle.kts'), 'android {\n    defaultConfig {\n        versionCode = 12\n    }\n}\n');
  writeFileSync(path.join(project, 'acme_release.aab'), 'PK\u0003\u0004 bundle');
  writeFileSync(
    path.join(project, 'brightquay.json'),
    JSON.stringify({
      platform_type: 'android',
      app_name: 'Acme',
      project_slug: 'acme',
      version: '1.2.0',
      android_bundle_id: 'com.acme.app',
      locales: ['en-US'],
    }),
  );
  writeFileSync(
    path.join(home, 'config', 'brightquay', 'settings.json'),
    JSON.stringify({ fal_key: '', inference_steps: 28, recent_projects: [project] }),
  );
  google = await startProgram(playBinary, ['--stall-uploads', '--calls-file', calls], { name: 'the Google mock' });
  browser = await launchChromium();
});

after(async () => {
  await browser?.close();
  await stopProgram(google?.program);
});

test('a release interrupted by SIGTERM deletes its edit before the program exits', async () => {
  const env = {
    ...homeEnv(home),
    BRIGHTQUAY_MAKER_URL: '',
    DISABLE_UPDATE_CHECK: '1',
    BRIGHTQUAY_PLAY_URL: google.address,
    BRIGHTQUAY_GOOGLE_TOKEN_URL: `${google.address}/token`,
  };
  for (const name of ['GOOGLE_PLAY_JSON_KEY', 'ANDROID_PACKAGE_NAME']) delete env[name];
  const app = await startProgram(binary, ['--headless'], { env, cwd: home, holdKeyLock: true });
  const page = await browser.newPage({ viewport: { width: 1020, height: 860 } });
  await page.goto(app.address);
  await page.locator('.picker-recent-item', { hasText: project }).first().click();
  await page.locator('.ws-step', { hasText: 'Submit' }).click();
  const card = page.locator('.platform-card', { hasText: 'Google Play' });
  const release = card.getByRole('button', { name: 'Release AAB' });
  await eventually(async () => assert.equal(await release.isDisabled(), false), 'release enabled with an AAB');
  await release.click();
  await eventually(() => assert.ok(seen().includes('edits.bundles.upload edit-7')), 'the upload is under way');
  assert.ok(!seen().some((line) => line.startsWith('edits.delete')));

  const stopped = Date.now();
  app.program.kill('SIGTERM');
  const [code, signal] = await once(app.program, 'exit');
  const took = Date.now() - stopped;
  assert.equal(signal, null, 'the program ends by itself, not by the signal');
  assert.equal(code, 0);
  assert.ok(took < 6000, `the exit took ${took} ms`);
  assert.deepEqual(seen().filter((line) => line.startsWith('edits.')), [
    'edits.insert ',
    'edits.tracks.list edit-7',
    'edits.bundles.upload edit-7',
    'edits.delete edit-7',
  ]);
  await page.close();
});
