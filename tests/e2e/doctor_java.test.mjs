// The Build step's doctor and Java cards headless in Chromium, on a machine of
// fakes (dx, rustup, an SDK tree, fixture JDKs) inside a temporary home: the
// checking line, the grouped rows and a fix, pinning and unpinning a Java, and
// the ~/.profile block for new terminals with a login shell's answer.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { chmodSync, existsSync, mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { builtProgram, homeEnv, launchChromium, makeHome, startProgram, stopProgram } from './support/program.mjs';

const binary = path.resolve(builtProgram('src', 'brightquay'));
const shotsDir = process.env.BQ_SCREENSHOT_DIR;

let home, project, browser, program, page;

function script(file, body) {
  mkdirSync(path.dirname(file), { recursive: true });
  writeFileSync(file, `#!/bin/bash\n${body}\n`);
  chmodSync(file, 0o755);
}

function fakeJdk(dir, version) {
  script(path.join(dir, 'bin', 'java'), `echo 'openjdk version "${version}" 2024-10-15' >&2`);
  script(path.join(dir, 'bin', 'keytool'), 'exit 0');
}

const settings = () => JSON.parse(readFileSync(path.join(home, 'config', 'brightquay', 'settings.json'), 'utf8'));
const profile = () => (existsSync(path.join(home, '.profile')) ? readFileSync(path.join(home, '.profile'), 'utf8') : '');

async function eventually(check, what, timeout = 15000) {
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
  eventually(async () => assert.equal((await locator.first().textContent()).trim(), text), `text of ${locator}`);

async function shoot(name) {
  if (!shotsDir) return;
  await page.screenshot({ path: path.join(shotsDir, `${name}.png`), fullPage: true });
}

before(async () => {
  home = makeHome('bq-doctor-e2e-', ['config/brightquay', 'bin', 'sdk/platforms/android-36', 'sdk/build-tools/36.0.0']);
  // dx answers after a moment, so the checking line can be seen.
  script(path.join(home, 'cargo', 'bin', 'dx'), "sleep 1; echo 'dioxus 0.7.1 (c0ffee1)'");
  script(
    path.join(home, 'bin', 'rustup'),
    `if [ "$2" = list ]; then cat "${home}/targets" 2>/dev/null; exit 0; fi\n` +
      `printf '%s\\n' "\${@:3}" >> "${home}/targets"`,
  );
  writeFileSync(path.join(home, 'targets'), 'aarch64-linux-android\n');
  fakeJdk(path.join(home, 'jvm', 'jdk-21'), '21.0.5');
  fakeJdk(path.join(home, 'jvm', 'jdk-17'), '17.0.9');

  project = path.join(home, 'projects', 'acme');
  mkdirSync(project, { recursive: true });
  writeFileSync(
    path.join(project, 'brightquay.json'),
    JSON.stringify({
      app_name: 'Acme',
      project_slug: 'acme',
      ios_bundle_id: 'com.acme.app',
      android_bundle_id: 'com.acme.app',
      platform_type: 'android',
    }),
  );
  writeFileSync(path.join(project, 'Cargo.lock'), '[[package]]\nname = "dioxus"\nversion = "0.7.1"\n');
  writeFileSync(path.join(project, 'Dioxus.toml'), '[application]\nname = "acme"\n\n[android]\ntarget_sdk = 34\n');
  writeFileSync(
    path.join(home, 'config', 'brightquay', 'settings.json'),
    JSON.stringify({ fal_key: '', inference_steps: 28, recent_projects: [project] }),
  );

  const env = {
    ...homeEnv(home),
    PATH: `${path.join(home, 'bin')}:/usr/bin:/bin`,
    CARGO_HOME: path.join(home, 'cargo'),
    ANDROID_HOME: path.join(home, 'sdk'),
    BRIGHTQUAY_JAVA_DIRS: path.join(home, 'jvm'),
    BRIGHTQUAY_STUDIO_DIRS: '',
    BRIGHTQUAY_MAKER_URL: '',
    DISABLE_UPDATE_CHECK: '1',
  };
  delete env.JAVA_HOME;
  delete env.ANDROID_SDK_ROOT;
  ({ program } = await startProgram(binary, ['--headless'], { env, cwd: home, holdKeyLock: true }).then(
    async (started) => {
      browser = await launchChromium();
      page = await browser.newPage({ viewport: { width: 1020, height: 860 } });
      await page.goto(started.address);
      return started;
    },
  ));
  await page.locator('.picker-recent-item', { hasText: project }).first().click();
  await page.locator('.ws').waitFor();
  await page.locator('.ws-step', { hasText: 'Build' }).click();
});

after(async () => {
  await browser?.close();
  await stopProgram(program);
});

test('the doctor checks, groups its rows and fixes Dioxus.toml', async () => {
  await expectText(page.locator('.build-status-card .publish-running'), 'Checking build tools…');
  const doctor = page.locator('details.doctor').first();
  await expectText(doctor.locator(':scope > summary'), '4 thing(s) to fix before building');
  assert.equal(await doctor.getAttribute('open'), '');
  assert.deepEqual(await doctor.locator('.export-section-label').allTextContents(), ['Tools', 'Android']);
  const labels = await doctor.locator('.check-label').allTextContents();
  assert.deepEqual(labels, [
    'dx matches the project', 'Dioxus.toml', 'Android SDK', 'NDK', 'Target platform', 'Build tools', 'Java',
    'Rust Android targets',
  ]);
  const row = (label) => doctor.locator('.check-row', { has: page.locator('.check-label', { hasText: label }) });
  await expectText(row('Dioxus.toml').locator('.check-detail'), 'target_sdk = 34 — Google Play requires 36 for updates');
  await expectText(row('Java').locator('.check-detail'), 'Java 21.0.5 · Installed · works with Gradle 8.10');
  await expectText(row('NDK').locator('.check-fix'), 'Open Android Studio');
  // The project asks for API 34, which this SDK lacks, until Dioxus.toml is fixed.
  await expectText(row('Target platform').locator('.check-detail'), 'API 34 missing — SDK Manager → SDK Platforms');
  await shoot('doctor-light');

  await row('Dioxus.toml').locator('.check-fix').click();
  await expectText(doctor.locator('.conn-test .publish-success'), 'Dioxus.toml updated');
  await expectText(row('Dioxus.toml').locator('.check-detail'), '[android] settings fine for dx 0.7');
  assert.match(readFileSync(path.join(project, 'Dioxus.toml'), 'utf8'), /^target_sdk = 36$/m);
  await expectText(row('Target platform').locator('.check-detail'), 'Android API 36 installed');
  await expectText(doctor.locator(':scope > summary'), '2 thing(s) to fix before building');

  await row('Rust Android targets').locator('.check-fix').click();
  await expectText(
    doctor.locator('.conn-test .publish-success'),
    'Installed armv7-linux-androideabi, x86_64-linux-android, i686-linux-android',
  );
  await expectText(row('Rust Android targets').locator('.check-detail'), 'Installed');
  await expectText(doctor.locator(':scope > summary'), '1 thing(s) to fix before building');
});

test('the Java card lists, pins and unpins a Java', async () => {
  const card = page.locator('details.java-card');
  await card.locator(':scope > summary').click();
  await expectText(card.locator(':scope > summary'), 'Java for builds: 21.0.5 (Installed)');
  const select = card.locator('select.java-select');
  await eventually(async () => assert.equal(await select.locator('option').count(), 3), 'three options');
  assert.deepEqual(await select.locator('option').allTextContents(), [
    'Automatic — Java 21.0.5 (Installed)',
    `Java 21.0.5 · Installed · ${path.join(home, 'jvm', 'jdk-21')}`,
    `Java 17.0.9 · Installed · ${path.join(home, 'jvm', 'jdk-17')}`,
  ]);
  await expectText(card.locator('.settings-hint').first(),
    'Brightquay runs keytool and Gradle with this Java — your terminal and system settings are left alone. ' +
      'Gradle 8.10 assumed until the first Android build.');

  await select.selectOption(path.join(home, 'jvm', 'jdk-17'));
  await eventually(() => assert.equal(settings().java_home, path.join(home, 'jvm', 'jdk-17')), 'pinned in settings.json');
  await expectText(card.locator(':scope > summary'), 'Java for builds: 17.0.9 (Installed)');
  // The doctor follows the choice.
  const javaRow = page.locator('details.doctor .check-row', { has: page.locator('.check-label', { hasText: 'Java' }) }).first();
  await expectText(javaRow.locator('.check-detail'), 'Java 17.0.9 · Installed · works with Gradle 8.10');

  await select.selectOption('');
  await eventually(() => assert.equal(settings().java_home, ''), 'automatic in settings.json');
  await expectText(card.locator(':scope > summary'), 'Java for builds: 21.0.5 (Installed)');
  await expectText(javaRow.locator('.check-detail'), 'Java 21.0.5 · Installed · works with Gradle 8.10');

  await card.locator('.inline-form > summary', { hasText: 'Install another Java' }).click();
  await shoot('java-light');
});

test('the terminal card adds and removes the ~/.profile block and asks a login shell', async () => {
  writeFileSync(path.join(home, '.profile'), '# mine\nexport EDITOR=vi\n');
  const terminal = page.locator('details.java-card details.inline-form', { hasText: 'Use this Java in my terminal too' });
  await terminal.locator(':scope > summary').click();
  await expectText(terminal.locator(':scope > summary'), 'Use this Java in my terminal too');
  const jdk = path.join(home, 'jvm', 'jdk-21');
  await expectText(terminal.locator('code.terminal-setting'), `export JAVA_HOME='${jdk}'\nexport PATH="$JAVA_HOME/bin:$PATH"`);

  await terminal.getByRole('button', { name: 'Add to my terminal' }).click();
  await expectText(terminal.locator('.publish-success'), 'Added to ~/.profile — open a new terminal window to use it');
  await expectText(terminal.locator(':scope > summary'), 'Use this Java in my terminal too · on');
  assert.equal(
    profile(),
    '# mine\nexport EDITOR=vi\n# >>> Brightquay: Java for new terminals >>>\n' +
      `export JAVA_HOME='${jdk}'\nexport PATH="$JAVA_HOME/bin:$PATH"\n# <<< Brightquay: Java for new terminals <<<\n`,
  );

  await terminal.getByRole('button', { name: 'Check my terminal' }).click();
  await eventually(async () => assert.equal(await terminal.locator('.terminal-check .check-text').count(), 2), 'check lines');
  assert.deepEqual(await terminal.locator('.terminal-check .check-label').allTextContents(), ['JAVA_HOME', 'java']);
  assert.deepEqual(await terminal.locator('.terminal-check .check-detail').allTextContents(), [
    jdk,
    'openjdk version "21.0.5" 2024-10-15',
  ]);
  await expectText(terminal.locator('p.settings-hint').last(), "Your terminal's Java works with Gradle 8.10.");
  await shoot('terminal-light');
  await page.locator('.btn-theme').click();
  await shoot('terminal-dark');
  await page.locator('.btn-theme').click();

  await terminal.getByRole('button', { name: 'Remove' }).click();
  await expectText(terminal.locator('.publish-success'), 'Removed from ~/.profile — new terminal windows are back to before');
  await expectText(terminal.locator(':scope > summary'), 'Use this Java in my terminal too');
  assert.equal(profile(), '# mine\nexport EDITOR=vi\n');
});
