// The Build page headless in Chromium on a machine of fakes: an SDK with an NDK
// and Debian's zipalign and apksigner, the fake dx and Gradle of
// tests/fixtures/android_build, the real JDK and an upload key in the project's
// .env. "Build AAB" runs with its spinner and disabled buttons, the log in the
// drawer, then the artifact line and the bundle checks; "Build APK" likewise.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { chmodSync, existsSync, mkdirSync, readFileSync, symlinkSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { builtProgram, homeEnv, launchChromium, makeHome, startProgram, stopProgram } from './support/program.mjs';

const binary = path.resolve(builtProgram('src', 'brightquay'));
const fixtures = path.resolve(process.env.BQ_SOURCE_DIR ?? '.', 'tests', 'fixtures', 'android_build');
const shotsDir = process.env.BQ_SCREENSHOT_DIR;

let home, project, browser, program, page;

async function eventually(check, what, timeout = 30000) {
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
const expectText = (locator, text, timeout) =>
  eventually(async () => assert.equal((await locator.first().textContent()).trim(), text), `text of ${locator}`, timeout);

async function shoot(name) {
  if (!shotsDir) return;
  await page.screenshot({ path: path.join(shotsDir, `${name}.png`), fullPage: true });
}

before(async () => {
  home = makeHome('bq-build-e2e-', ['config/brightquay', 'bin', 'cargo/bin', 'sdk/ndk/27.0.12077973',
    'sdk/build-tools/35.0.0', 'sdk/platforms/android-36']);
  symlinkSync(path.join(fixtures, 'dx'), path.join(home, 'cargo', 'bin', 'dx'));
  symlinkSync('/usr/bin/zipalign', path.join(home, 'sdk', 'build-tools', '35.0.0', 'zipalign'));
  symlinkSync('/usr/bin/apksigner', path.join(home, 'sdk', 'build-tools', '35.0.0', 'apksigner'));
  writeFileSync(path.join(home, 'bin', 'xdg-open'), '#!/bin/bash\nexit 0\n');
  writeFileSync(path.join(home, 'bin', 'rustup'), '#!/bin/bash\nexit 0\n');
  chmodSync(path.join(home, 'bin', 'xdg-open'), 0o755);
  chmodSync(path.join(home, 'bin', 'rustup'), 0o755);

  project = path.join(home, 'projects', 'acme');
  mkdirSync(project, { recursive: true });
  const keystore = path.join(home, 'upload.jks');
  execFileSync('keytool', ['-genkeypair', '-keystore', keystore, '-storepass:env', 'BQ_P', '-keypass:env', 'BQ_P',
    '-alias', 'acme', '-keyalg', 'RSA', '-keysize', '2048', '-validity', '365', '-dname', 'CN=Upload'],
  { env: { ...process.env, BQ_P: 'upload pass' }, stdio: 'ignore' });
  writeFileSync(path.join(project, '.env'), `ANDROID_KEYSTORE_PATH=${keystore}\nANDROID_KEYSTORE_PASSWORD=upload pass\n`);
  writeFileSync(
    path.join(project, 'brightquay.json'),
    JSON.stringify({
      app_name: 'Acme', project_slug: 'acme', ios_bundle_id: 'com.acme.app', android_bundle_id: 'com.acme.app',
      platform_type: 'ios_android', version: '1.4.0', android_version_code: 4, ios_build_number: 2,
      auto_increment_build: true,
    }),
  );
  writeFileSync(path.join(project, 'Cargo.lock'), '[[package]]\nname = "dioxus"\nversion = "0.7.1"\n');
  writeFileSync(path.join(project, 'Dioxus.toml'), '[application]\nname = "acme"\n\n[android]\nversion_code = 1\n');
  writeFileSync(
    path.join(home, 'config', 'brightquay', 'settings.json'),
    JSON.stringify({ fal_key: '', inference_steps: 28, recent_projects: [project] }),
  );

  const env = {
    ...homeEnv(home),
    PATH: `${path.join(home, 'bin')}:/usr/bin:/bin`,
    CARGO_HOME: path.join(home, 'cargo'),
    ANDROID_HOME: path.join(home, 'sdk'),
    BRIGHTQUAY_JAVA_DIRS: '/usr/lib/jvm',
    BRIGHTQUAY_STUDIO_DIRS: '',
    BRIGHTQUAY_MAKER_URL: '',
    DISABLE_UPDATE_CHECK: '1',
    FAKE_DX_SLUG: 'acme',
    FAKE_DX_SLEEP: '2',
  };
  for (const name of ['JAVA_HOME', 'ANDROID_SDK_ROOT', 'ANDROID_KEYSTORE_PASSWORD', 'ANDROID_KEYSTORE_PATH']) delete env[name];
  const started = await startProgram(binary, ['--headless'], { env, cwd: home, holdKeyLock: true });
  program = started.program;
  browser = await launchChromium();
  page = await browser.newPage({ viewport: { width: 1020, height: 860 } });
  await page.goto(started.address);
  await page.locator('.picker-recent-item', { hasText: project }).first().click();
  await page.locator('.ws').waitFor();
  await page.locator('.ws-step', { hasText: 'Build' }).click();
});

after(async () => {
  await browser?.close();
  await stopProgram(program);
});

const statusCard = () => page.locator('.build-step > .build-status-card');
const aabButton = () => page.locator('.btn-build-android');
const apkButton = () => page.locator('.btn-build-android-secondary');

test('the page before any build: cards, next lines, absent artifacts', async () => {
  await page.locator('.build-step details.doctor').first().waitFor();
  await page.locator('.build-step .java-card').first().waitFor();
  await expectText(statusCard().locator('.publish-idle'),
    'Ready — build scripts are regenerated in the project folder before each build.');
  assert.deepEqual(await page.locator('.next-build span').allTextContents(), ['Next: 1.4.0 (2)', 'Next: 1.4.0 (4)']);
  assert.deepEqual(await page.locator('.artifact-line').allTextContents(),
    ['No IPA built yet', 'No AAB built yet', 'No APK built yet']);
  assert.equal(await page.locator('.btn-build-ios').isDisabled(), true);
  assert.equal(await aabButton().isDisabled(), false);
  assert.equal(await statusCard().locator('button', { hasText: 'Show log' }).count(), 0);
  await shoot('build-before-light');
});

test('Build AAB: spinner and disabled buttons, the log in the drawer, then the bundle and its checks', async () => {
  await aabButton().click();
  await expectText(aabButton(), 'Building AAB…');
  assert.equal(await aabButton().locator('.spinner').count(), 1);
  assert.equal(await aabButton().isDisabled(), true);
  assert.equal(await apkButton().isDisabled(), true);
  await expectText(apkButton(), 'Build APK (test device)');
  await expectText(statusCard().locator('.publish-running'), 'Running build_android_release.sh…');
  await page.waitForSelector('section.drawer.drawer-open');
  await shoot('build-running-light');

  await expectText(statusCard().locator('.publish-success'), 'build_android_release.sh finished', 60000);
  const log = await page.locator('.drawer-log p').allTextContents();
  assert.deepEqual(log.slice(0, 4), ['📝 Created build_ios_distribution.sh', '📝 Created build_android_release.sh',
    '📝 Created build_android.sh', '📝 Created build_apk.sh']);
  assert.match(log[4], /^☕ Java 17\S* \(/);
  assert.equal(log[5], '🚀 Android release (AAB) build');
  assert.ok(log.includes('🏗️  Gradle bundleRelease'));
  assert.equal(log.at(-1), `✅ Signed AAB: ${path.join(project, 'acme_release.aab')}`);
  assert.ok(existsSync(path.join(project, 'acme_release.aab')));

  await eventually(async () =>
    assert.match(await page.locator('.artifact-line').nth(1).textContent(), /^acme_release\.aab · 0\.0 MB · just now$/),
  'the AAB line');
  assert.equal(await page.locator('.artifact-line').nth(1).getAttribute('title'), path.join(project, 'acme_release.aab'));
  const checks = page.locator('.platform-card .build-checks');
  await eventually(async () => assert.equal(await checks.count(), 1), 'the bundle checks');
  const rows = await checks.locator('.check-label').allTextContents();
  assert.equal(rows[0], 'Signed with your upload key');
  assert.equal(await checks.locator('.check-fix').count(), 0);
  await expectText(page.locator('.next-build span').nth(1), 'Next: 1.4.0 (5)');
  await eventually(
    () => assert.equal(JSON.parse(readFileSync(path.join(project, 'brightquay.json'), 'utf8')).android_version_code, 5),
    'the version code is saved',
  );
  assert.equal(await aabButton().isDisabled(), false);
  await shoot('build-done-light');
  await page.locator('.btn-theme').click();
  await page.waitForTimeout(600);
  await shoot('build-done-dark');
  await page.locator('.btn-theme').click();
});

test('Build APK: a debug-signed APK shows on its line; Show log opens the drawer on the Build job', async () => {
  await apkButton().click();
  await expectText(apkButton(), 'Building APK…');
  assert.equal(await apkButton().locator('.spinner.spinner-dark').count(), 1);
  await expectText(statusCard().locator('.publish-success'), 'build_apk.sh finished', 60000);
  await eventually(async () =>
    assert.match(await page.locator('.artifact-line').nth(2).textContent(), /^acme-debug\.apk · /), 'the APK line');
  const log = await page.locator('.drawer-log p').allTextContents();
  assert.ok(log.includes('✍️  Aligned and signed with the debug key'));
  execFileSync('apksigner', ['verify', path.join(project, 'acme-debug.apk')]);
  await expectText(page.locator('.next-build span').nth(1), 'Next: 1.4.0 (5)');

  await page.locator('.drawer-toggle').first().click();
  await eventually(async () => assert.equal(await page.locator('section.drawer.drawer-open').count(), 0), 'drawer closed');
  if (shotsDir) {
    await page.locator('.platform-cards').screenshot({ path: path.join(shotsDir, 'build-cards-light.png') });
    await page.locator('.btn-theme').click();
    await page.waitForTimeout(600);
    await page.locator('.platform-cards').screenshot({ path: path.join(shotsDir, 'build-cards-dark.png') });
    await page.locator('.btn-theme').click();
  }
  await statusCard().locator('button', { hasText: 'Show log' }).click();
  await page.waitForSelector('section.drawer.drawer-open');
  await shoot('build-apk-light');
});
