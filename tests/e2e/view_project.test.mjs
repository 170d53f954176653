// The project view headless in Chromium: step list, first unfinished step, App
// and Version pages saving at once, the Android package card, the Source code
// card on a real repository, and the way back to the picker.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { existsSync, mkdirSync, readFileSync, rmSync, writeFileSync, cpSync } from 'node:fs';
import path from 'node:path';
import { builtProgram, homeEnv, launchChromium, makeHome, startProgram, stopProgram } from './support/program.mjs';

const sourceDir = process.env.BQ_SOURCE_DIR ?? '.';
const binary = process.env.BQ_VIEW_BINARY ?? builtProgram('src', 'brightquay');
const fixtures = path.join(sourceDir, 'tests', 'fixtures', 'real-dioxus');
const shotsDir = process.env.BQ_SCREENSHOT_DIR;

let home, browser, dialogScript;
const projects = {};

const projectFile = (dir) => JSON.parse(readFileSync(path.join(dir, 'brightquay.json'), 'utf8'));
const git = (dir, ...args) => execFileSync('git', ['-C', dir, ...args], { stdio: 'pipe' }).toString();

function makeProject(name, record, fixture) {
  const dir = path.join(home, 'projects', name);
  mkdirSync(dir, { recursive: true });
  if (fixture) cpSync(path.join(fixtures, fixture), dir, { recursive: true });
  if (record) writeFileSync(path.join(dir, 'brightquay.json'), JSON.stringify(record, null, 2));
  projects[name] = dir;
  return dir;
}

async function start() {
  const env = { ...homeEnv(home), BRIGHTQUAY_MAKER_URL: '', DISABLE_UPDATE_CHECK: '1' };
  const { program, address } = await startProgram(binary, ['--headless', '--dialog-script', dialogScript], {
    env,
    cwd: home,
    holdKeyLock: true,
  });
  const page = await browser.newPage({ viewport: { width: 1020, height: 860 } });
  await page.goto(address);
  return {
    page,
    async stop() {
      await page.close();
      await stopProgram(program);
    },
  };
}

async function openProject(page, dir) {
  await page.locator('.picker-recent-item', { hasText: dir }).first().click();
  await page.locator('.ws').waitFor();
}

async function backToPicker(page) {
  await page.getByRole('button', { name: 'Back to projects' }).click();
  await page.locator('.picker-recent-item').first().waitFor();
}

const stepLabels = (page) => page.locator('.ws-step .ws-step-label').allTextContents();
const groupLabels = (page) => page.locator('.ws-group-label').allTextContents();

// Generous: a loaded CI machine can take seconds to render or save.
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

// The page follows each event a moment later: wait for the text rather than read it once.
const expectText = (locator, text) =>
  eventually(async () => assert.equal((await locator.textContent()).trim(), text), `text of ${locator}`);
const expectTitle = (locator, text) =>
  eventually(async () => assert.equal(await locator.getAttribute('title'), text), `title of ${locator}`);

// With BQ_SCREENSHOT_DIR set, the page in both themes, for a person to look at.
async function screenshots(page, name) {
  if (!shotsDir) return;
  mkdirSync(shotsDir, { recursive: true });
  await page.evaluate(() => window.scrollTo(0, 0));
  for (const theme of ['dark', 'light']) {
    await page.evaluate((light) => document.body.classList.toggle('light', light), theme === 'light');
    await new Promise((resolve) => setTimeout(resolve, 600));  // the theme's colour transitions
    await page.screenshot({ path: path.join(shotsDir, `${name}-${theme}.png`) });
  }
}

before(async () => {
  home = makeHome('bq-view-', ['config/brightquay', 'data', 'projects']);

  // iOS and Android, from a real Dioxus project's files; its code is pushed to a bare remote.
  const mobile = makeProject('rustysound', null, 'AD-Archer__RustySound');
  git(home, 'init', '-q', '--bare', path.join(home, 'remote.git'));
  git(mobile, 'init', '-q', '-b', 'main');
  git(mobile, 'config', 'user.name', 'Tester');
  git(mobile, 'config', 'user.email', 'tester@example.com');
  git(mobile, 'add', '-A');
  git(mobile, 'commit', '-q', '-m', 'first');
  git(mobile, 'remote', 'add', 'origin', path.join(home, 'remote.git'));
  git(mobile, 'push', '-q', '-u', 'origin', 'main');

  makeProject('desktop', { platform_type: 'desktop', app_name: 'Mercy Desk' }, 'Arean-Max__Mechvibes-Mercy');

  // Android, with a source file and an .env that still name another package.
  const android = makeProject('loss', { platform_type: 'android', android_bundle_id: 'app.loss.player' }, 'elroe-e__Mobile/app');
  mkdirSync(path.join(android, 'src'), { recursive: true });
  writeFileSync(
    path.join(android, 'src', 'main.rs'),
    'const STORE: &str = "https://play.google.com/store/apps/details?id=com.example.oldname";\n',
  );
  writeFileSync(path.join(android, '.env'), 'ANDROID_PACKAGE_NAME=com.example.oldname\n');

  makeProject('blank', {});

  writeFileSync(
    path.join(home, 'config', 'brightquay', 'settings.json'),
    JSON.stringify({
      fal_key: '',
      inference_steps: 28,
      recent_projects: [projects.rustysound, projects.desktop, projects.loss, projects.blank],
    }),
  );
  dialogScript = path.join(home, 'dialogs.txt');
  writeFileSync(dialogScript, '');
  browser = await launchChromium();
});

after(async () => {
  await browser?.close();
  rmSync(home, { recursive: true, force: true });
});

test('the step list, the first unfinished step, and the way back', async () => {
  const run = await start();
  const { page } = run;
  try {
    // iOS and Android: eight steps in four groups. App is complete (names from
    // Dioxus.toml, code pushed), so the view opens at Accounts.
    await openProject(page, projects.rustysound);
    assert.deepEqual(await stepLabels(page), [
      'App', 'Accounts', 'Version', 'Build', 'Languages', 'Screenshots', 'Store text', 'Submit',
    ]);
    assert.deepEqual(await groupLabels(page), ['Setup', 'Build', 'Store listing', 'Release']);
    await expectText(page.locator('.step-eyebrow'), 'Step 2 of 8 · Setup');
    await expectText(page.locator('.step-head h1'), 'Accounts & signing');
    await expectText(page.locator('.step-nav-next'), 'Continue to Version');
    assert.equal(await page.locator('.ws-step-active').getAttribute('aria-current'), 'step');
    await expectTitle(page.locator('.ws-step').first(), 'App — done');
    assert.equal(await page.locator('.ws-step .mark-done').count() >= 1, true);

    await page.locator('.step-nav-next').click();
    await expectText(page.locator('.step-eyebrow'), 'Step 3 of 8 · Build');
    await page.locator('.ws-step', { hasText: 'Submit' }).click();
    await expectText(page.locator('.step-eyebrow'), 'Step 8 of 8 · Release');
    assert.equal(await page.locator('.step-nav-next').count(), 0);

    // The Source code card reads the real repository: pushed, then a commit that is not.
    await page.locator('.ws-step', { hasText: 'App' }).first().click();
    const source = page.locator('.card', { has: page.locator('h2', { hasText: 'Source code' }) });
    await expectText(source.locator('.check-label'), 'Pushed');
    assert.match(await source.locator('.check-detail').textContent(), /everything committed is pushed/);
    writeFileSync(path.join(projects.rustysound, 'README.md'), 'new\n');
    git(projects.rustysound, 'add', 'README.md');
    git(projects.rustysound, 'commit', '-q', '-m', 'second');
    await source.getByRole('button', { name: 'Check again' }).click();
    await eventually(async () => assert.equal(await source.locator('.check-label').textContent(), 'Not safe from a lost Mac'), 'after the commit');
    assert.match(await source.locator('.check-detail').textContent(), /1 commit\(s\) not pushed/);
    await expectText(source.locator('.settings-hint'), 'Push your commits: git push');
    await expectTitle(page.locator('.ws-step').first(), 'App — needs attention');

    await backToPicker(page);

    // A desktop project lists three steps.
    await openProject(page, projects.desktop);
    assert.deepEqual(await stepLabels(page), ['App', 'Languages', 'Screenshots']);
    assert.deepEqual(await groupLabels(page), ['Setup', 'Store listing']);
    await expectText(page.locator('.ws-proj-name'), 'Mercy Desk');
    await expectText(page.locator('.step-eyebrow'), 'Step 1 of 3 · Setup');
    await page.locator('.ws-step', { hasText: 'Screenshots' }).click();
    await expectText(page.locator('.step-eyebrow'), 'Step 3 of 3 · Store listing');
    await backToPicker(page);
  } finally {
    await run.stop();
  }
});

test('the App step saves every edit at once', async () => {
  const run = await start();
  const { page } = run;
  try {
    await openProject(page, projects.blank);
    await expectText(page.locator('.step-head h1'), 'App identity');
    await expectText(page.locator('.ws-proj-name'), 'blank');

    await page.locator('input[placeholder="Tovik"]').fill('  Tovik Notes ');
    await eventually(() => assert.equal(projectFile(projects.blank).app_name, '  Tovik Notes '), 'the typed name');
    await eventually(async () => assert.equal(await page.locator('.ws-proj-name').textContent(), 'Tovik Notes'), 'the name in the side bar');

    for (const [label, platform, ios, android] of [
      ['Desktop', 'desktop', false, false],
      ['Android', 'android', false, true],
      ['iOS', 'ios', true, false],
      ['iOS + Android', 'ios_android', true, true],
    ]) {
      await page.locator('.platform-btn', { hasText: new RegExp(`^${label.replace('+', '\\+')}$`) }).click();
      await eventually(() => {
        const saved = projectFile(projects.blank);
        assert.deepEqual([saved.platform_type, saved.export_ios, saved.export_android], [platform, ios, android]);
      }, label);
      await eventually(async () => assert.equal(await page.locator('.ws-step').count(), platform === 'desktop' ? 3 : 8), label);
    }

    // The icon: chosen through the dialog, copied into assets.
    const picked = path.join(home, 'icon.png');
    cpSync(path.join(sourceDir, 'tests', 'e2e', 'view_icon.png'), picked);
    writeFileSync(dialogScript, `${picked}\n`);
    await page.getByRole('button', { name: 'Choose Icon…' }).click();
    await page.locator('.logo-preview').waitFor();
    const stored = path.join(projects.blank, 'assets', 'icon.png');
    assert.equal(await page.locator('.logo-path').textContent(), stored);
    await eventually(() => assert.equal(projectFile(projects.blank).logo_path, stored), 'the saved icon');
    assert.ok(existsSync(stored));
    await page.locator('.logo-thumb').evaluate((img) => img.decode());
    await screenshots(page, 'app');
    await backToPicker(page);
  } finally {
    await run.stop();
  }
});

test('the Android package card rewrites the other packages', async () => {
  const run = await start();
  const { page } = run;
  try {
    await openProject(page, projects.loss);
    const packageName = projectFile(projects.loss).android_bundle_id.trim();
    assert.equal(packageName, 'app.loss.player');
    const card = page.locator('.card', { has: page.locator('h2', { hasText: 'Android package across the project' }) });
    await eventually(async () => assert.deepEqual(await card.locator('.check-detail').allTextContents(), [
      'src/main.rs:1 — com.example.oldname',
      '.env:1 — com.example.oldname',
    ]), 'the other packages');
    await expectTitle(page.locator('.ws-step').first(), 'App — needs attention');
    await card.getByRole('button', { name: `Use ${packageName} everywhere` }).click();
    await card.locator('.check-label', { hasText: 'Code and .env agree' }).waitFor();
    assert.equal(await card.locator('.check-row').count(), 1);
    assert.match(readFileSync(path.join(projects.loss, 'src', 'main.rs'), 'utf8'), /details\?id=app\.loss\.player/);
    assert.equal(readFileSync(path.join(projects.loss, '.env'), 'utf8'), 'ANDROID_PACKAGE_NAME=app.loss.player\n');
  } finally {
    await run.stop();
  }
});

test('the Version step: bumps, the version as typed and the build numbers', async () => {
  const run = await start();
  const { page } = run;
  try {
    await openProject(page, projects.rustysound);
    await page.locator('.ws-step', { hasText: 'Version' }).click();
    await expectText(page.locator('.step-head h1'), 'Version & build numbers');
    const version = page.locator('input[placeholder="1.0.0"]');

    await version.fill(' 1.2 ');
    await eventually(() => assert.equal(projectFile(projects.rustysound).version, ' 1.2 '), 'typed version');
    await eventually(async () => assert.deepEqual(await page.locator('.number-row button').evaluateAll((bs) => bs.map((b) => b.title)), [
      'Bump to 2.0.0',
      'Bump to 1.3.0',
      'Bump to 1.2.1',
    ]), 'the bump buttons');
    await page.locator('.number-row button', { hasText: 'Patch' }).click();
    await eventually(() => assert.equal(projectFile(projects.rustysound).version, '1.2.1'), 'bumped');
    await eventually(async () => assert.equal(await version.inputValue(), '1.2.1'), 'the bumped input');

    await version.fill('1.2.3.4');
    await eventually(async () => assert.ok(await version.evaluate((i) => i.classList.contains('input-invalid'))), 'invalid');
    assert.equal(await page.locator('.number-row button').count(), 0);
    assert.equal(
      await page.locator('.hint-error').textContent(),
      'Use one to three numbers separated by dots, e.g. 1.2 or 1.2.0.',
    );
    await eventually(async () => assert.equal(await page.locator('.ws-step', { hasText: 'Version' }).getAttribute('title'), 'Version — needs attention'), 'the mark');
    await version.fill('2.0.0');
    await eventually(async () => assert.equal(await page.locator('.ws-step', { hasText: 'Version' }).getAttribute('title'), 'Version — done'), 'valid again');

    const ios = page.locator('.build-config-grid input').nth(0);
    const android = page.locator('.build-config-grid input').nth(1);
    const before = projectFile(projects.rustysound);
    await ios.fill(' 42 ');
    await eventually(() => assert.equal(projectFile(projects.rustysound).ios_build_number, 42), 'iOS 42');
    for (const text of ['0', '-3', '4294967296']) {
      await ios.fill(text);
      await new Promise((resolve) => setTimeout(resolve, 150));
      assert.equal(projectFile(projects.rustysound).ios_build_number, 42, text);
    }
    assert.equal(projectFile(projects.rustysound).android_version_code, before.android_version_code);
    await android.fill('+7');
    await eventually(() => assert.equal(projectFile(projects.rustysound).android_version_code, 7), 'Android 7');

    const toggle = page.locator('.toggle-row input');
    assert.equal(await toggle.isChecked(), before.auto_increment_build);
    await toggle.setChecked(false);
    await eventually(() => assert.equal(projectFile(projects.rustysound).auto_increment_build, false), 'toggle off');
    await toggle.setChecked(true);
    await eventually(() => assert.equal(projectFile(projects.rustysound).auto_increment_build, true), 'toggle on');

    await screenshots(page, 'version');
  } finally {
    await run.stop();
  }
});
