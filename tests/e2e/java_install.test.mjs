// Installing a Java from the Build page's Java card, headless in Chromium, on a
// machine without any Java: through a fake pkexec and a fake apt-get (which
// print slowly and put a fixture JDK in place), and, where there is no pkexec,
// through a fake terminal window.
import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import { chmodSync, existsSync, mkdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { builtProgram, homeEnv, launchChromium, makeHome, startProgram, stopProgram } from './support/program.mjs';

const binary = path.resolve(builtProgram('src', 'brightquay'));
const shotsDir = process.env.BQ_SCREENSHOT_DIR;
const running = [];

function script(file, body) {
  mkdirSync(path.dirname(file), { recursive: true });
  writeFileSync(file, `#!/bin/bash\n${body}\n`);
  chmodSync(file, 0o755);
}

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
const lines = (file) => readFileSync(file, 'utf8').split('\0').slice(0, -1);

// A home with a project, no Java anywhere, and the fakes the test puts in bin/.
async function openJavaCard(prefix, fakes) {
  // One program at a time: each holds the settings key lock while it runs.
  await stopAll();
  const home = makeHome(prefix, ['config/brightquay', 'bin', 'jvm']);
  fakes(home);
  const project = path.join(home, 'projects', 'acme');
  mkdirSync(project, { recursive: true });
  writeFileSync(
    path.join(project, 'brightquay.json'),
    JSON.stringify({ app_name: 'Acme', project_slug: 'acme', android_bundle_id: 'com.acme.app', platform_type: 'android' }),
  );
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
  delete env.TERMINAL;
  const { program, address } = await startProgram(binary, ['--headless'], { env, cwd: home, holdKeyLock: true });
  const browser = await launchChromium();
  running.push({ program, browser });
  const page = await browser.newPage({ viewport: { width: 1020, height: 1100 } });
  await page.goto(address);
  await page.locator('.picker-recent-item', { hasText: project }).first().click();
  await page.locator('.ws-step', { hasText: 'Build' }).click();
  const card = page.locator('details.java-card');
  await card.locator(':scope > summary').click();
  await expectText(card.locator(':scope > summary'), 'Java for builds: none found');
  return { home, page, card };
}

async function stopAll() {
  for (const { program, browser } of running.splice(0)) {
    await browser.close();
    await stopProgram(program);
  }
}
after(stopAll);

test('Install runs pkexec and the package manager with a live log, then finds the new Java', async () => {
  const { home, page, card } = await openJavaCard('bq-java-install-', (home) => {
    script(path.join(home, 'bin', 'pkexec'), `printf '%s\\0' "$@" > "${home}/pkexec-args"\nexec "$@"`);
    const jdk = path.join(home, 'jvm', 'java-17-openjdk-amd64', 'bin');
    const makeJdk = [
      `mkdir -p "${jdk}"`,
      `printf '#!/bin/bash\\necho '"'"'openjdk version "17.0.13" 2024-10-15'"'"' >&2\\n' > "${jdk}/java"`,
      `printf '#!/bin/bash\\nexit 0\\n' > "${jdk}/keytool"`,
      `chmod +x "${jdk}/"*`,
    ].join('\n');
    script(
      path.join(home, 'bin', 'apt-get'),
      [
        `printf '%s\\0' "$@" > "${home}/apt-args"`,
        'echo "Reading package lists..."',
        // A failure that leaves a JDK behind: only a rescan would find it.
        `if [ -e "${home}/apt-fail" ]; then ${makeJdk.replaceAll('\n', '; ')}; echo "E: Unable to locate package $3" >&2; exit 100; fi`,
        // The rest waits for the test, which has seen the first line by then.
        `while [ ! -e "${home}/apt-go" ]; do sleep 0.05; done`,
        'echo',
        'echo "Setting up openjdk-17-jdk (17.0.13+11-2~deb12u1) ..."',
        makeJdk,
        'echo "done."',
      ].join('\n'),
    );
  });
  // The install section comes before the terminal card, which a found Java brings.
  const install = card.locator(':scope > details.inline-form').first();
  await expectText(install.locator(':scope > summary'), 'Install Java 21');
  assert.equal(await install.getAttribute('open'), '');
  const option = install.locator('.install-option', { hasText: 'Debian GNU/Linux 12 (bookworm): openjdk-17-jdk' });
  await expectText(option.locator('code.install-command'), 'pkexec apt-get install -y openjdk-17-jdk');
  const button = option.getByRole('button', { name: 'Install' });
  const log = install.locator('.log-scroll.drawer-log.install-log p.log-line');

  // A failing install keeps its output and the runner's error, and scans nothing.
  writeFileSync(path.join(home, 'apt-fail'), '');
  await button.click();
  await expectText(install.locator('.publish-error'), 'installer exited with code 100');
  assert.deepEqual(await log.allTextContents(), [
    'Reading package lists...',
    'E: Unable to locate package openjdk-17-jdk',
  ]);
  assert.deepEqual(lines(path.join(home, 'pkexec-args')), ['apt-get', 'install', '-y', 'openjdk-17-jdk']);
  assert.deepEqual(lines(path.join(home, 'apt-args')), ['install', '-y', 'openjdk-17-jdk']);
  await new Promise((resolve) => setTimeout(resolve, 500));
  await expectText(card.locator(':scope > summary'), 'Java for builds: none found');
  assert.match(await card.locator('.hint-error').first().textContent(), /^No Java installed\./);
  assert.equal(await button.isDisabled(), false);

  // The next try shows each line as it comes and ends with the new Java in the select.
  rmSync(path.join(home, 'apt-fail'));
  await button.click();
  await expectText(install.locator('.publish-running'), 'Installing Java 17…');
  await eventually(async () => assert.deepEqual(await log.allTextContents(), ['Reading package lists...']), 'first line');
  assert.equal(await button.isDisabled(), true);
  if (shotsDir) {
    await page.screenshot({ path: path.join(shotsDir, 'java-install-light.png'), fullPage: true });
    await page.locator('.btn-theme').click();
    await page.screenshot({ path: path.join(shotsDir, 'java-install-dark.png'), fullPage: true });
    await page.locator('.btn-theme').click();
  }
  writeFileSync(path.join(home, 'apt-go'), '');
  await expectText(install.locator('.publish-success'), 'Java 17 installed');
  assert.deepEqual(await log.allTextContents(), [
    'Reading package lists...',
    'Setting up openjdk-17-jdk (17.0.13+11-2~deb12u1) ...',
    'done.',
  ]);
  const jdk = path.join(home, 'jvm', 'java-17-openjdk-amd64');
  await eventually(
    async () =>
      assert.deepEqual(await card.locator('select.java-select option').allTextContents(), [
        'Automatic — Java 17.0.13 (Installed)',
        `Java 17.0.13 · Installed · ${jdk}`,
      ]),
    'the new Java in the select',
  );
  await expectText(card.locator(':scope > summary'), 'Java for builds: 17.0.13 (Installed)');
});

test('without pkexec the command opens in a terminal window instead', async () => {
  const { home, page, card } = await openJavaCard('bq-java-terminal-', (home) => {
    script(path.join(home, 'bin', 'x-terminal-emulator'), `printf '%s\\0' "$@" > "${home}/terminal-args"`);
  });
  const install = card.locator('details.inline-form', { hasText: 'Install Java 21' });
  await install.locator('.install-option').first().waitFor();
  assert.equal(await install.getByRole('button', { name: 'Install' }).count(), 0);
  const option = install.locator('.install-option', { hasText: 'Debian GNU/Linux 12 (bookworm): openjdk-17-jdk' });
  await expectText(option.locator('code.install-command'), 'sudo apt install openjdk-17-jdk');
  await option.getByRole('button', { name: 'Open in Terminal' }).click();
  await expectText(install.locator('.publish-success'), 'Finish in the terminal, then click Scan again');
  await eventually(() => assert.ok(existsSync(path.join(home, 'terminal-args'))), 'the terminal started');
  const args = lines(path.join(home, 'terminal-args'));
  assert.deepEqual([...args.slice(0, 3), ...args.slice(4)], ['-e', 'bash', '-c', 'bash', 'sudo apt install openjdk-17-jdk']);
  if (shotsDir) await page.screenshot({ path: path.join(shotsDir, 'java-terminal-light.png'), fullPage: true });
});
