// The Accounts page headless in Chromium: the cards of each platform, the
// checks made fresh on every visit, the lost-machine steps of each platform,
// and the forms that unfold while something is missing and fold once it is there.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdirSync, rmSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { builtProgram, homeEnv, launchChromium, makeHome, startProgram, stopProgram } from './support/program.mjs';

const binary = process.env.BQ_VIEW_BINARY ?? builtProgram('src', 'brightquay');
const shotsDir = process.env.BQ_SCREENSHOT_DIR;

let home, browser;
const projects = {};

function makeProject(name, record) {
  const dir = path.join(home, 'projects', name);
  mkdirSync(dir, { recursive: true });
  writeFileSync(path.join(dir, 'brightquay.json'), JSON.stringify(record, null, 2));
  projects[name] = dir;
  return dir;
}

async function start({ clipboard = false } = {}) {
  const env = { ...homeEnv(home), BRIGHTQUAY_MAKER_URL: '', DISABLE_UPDATE_CHECK: '1' };
  const { program, address } = await startProgram(binary, ['--headless'], { env, cwd: home, holdKeyLock: true });
  const context = await browser.newContext({ viewport: { width: 1020, height: 860 } });
  if (clipboard) await context.grantPermissions(['clipboard-read', 'clipboard-write'], { origin: new URL(address).origin });
  const page = await context.newPage();
  await page.goto(address);
  return {
    page,
    async stop() {
      await context.close();
      await stopProgram(program);
    },
  };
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

const expectTexts = (locator, texts, what) =>
  eventually(async () => assert.deepEqual((await locator.allTextContents()).map((t) => t.trim()), texts), what);

async function openProject(page, dir) {
  await page.locator('.picker-recent-item', { hasText: dir }).first().click();
  await page.locator('.ws').waitFor();
}

async function goToStep(page, name) {
  await page.locator('.ws-step', { has: page.locator('.ws-step-label', { hasText: new RegExp(`^${name}$`) }) }).click();
}

async function backToPicker(page) {
  await page.getByRole('button', { name: 'Back to projects' }).click();
  await page.locator('.picker-recent-item').first().waitFor();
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

// The cards' headings in page order; the lost-machine card's is its summary.
const cardTitles = (page) => page.locator('.card > h2, details.card > summary');
const lostSteps = (page) => page.locator('details.card .lost-steps > li');

before(async () => {
  home = makeHome('bq-accounts-', ['config/brightquay', 'data', 'projects', 'keys']);
  makeProject('ios', { platform_type: 'ios', app_name: 'Tovik', project_slug: 'tovik' });
  makeProject('android', { platform_type: 'android', app_name: 'Loss', project_slug: 'loss' });
  makeProject('both', { platform_type: 'ios_android', app_name: 'Both', project_slug: 'both' });
  writeFileSync(
    path.join(home, 'config', 'brightquay', 'settings.json'),
    JSON.stringify({ fal_key: '', inference_steps: 28, recent_projects: Object.values(projects) }),
  );
  browser = await launchChromium();
});

after(async () => {
  await browser?.close();
  rmSync(home, { recursive: true, force: true });
});

test('each platform shows its cards and its lost-machine steps', async () => {
  const run = await start();
  const { page } = run;
  try {
    const common = ['Secrets in git', 'Backup', 'If this Mac is lost or stolen'];
    const cases = [
      ['ios', ['Apple', ...common], ['Find My', 'Integrations', 'Certificates', 'Apple Developer Support']],
      ['android', ['Google Play', 'Android upload key', ...common], ['Find My', 'Service accounts', 'Play Console']],
      [
        'both',
        ['Apple', 'Google Play', 'Android upload key', ...common],
        ['Find My', 'Integrations', 'Service accounts', 'Certificates', 'Apple Developer Support', 'Play Console'],
      ],
    ];
    for (const [name, cards, links] of cases) {
      await openProject(page, projects[name]);
      await goToStep(page, 'Accounts');
      await expectTexts(cardTitles(page), cards, `cards of ${name}`);
      // Every step has its link but the last, "Restore the rest …".
      await expectTexts(lostSteps(page).locator('a'), links, `lost-machine links of ${name}`);
      assert.equal(await lostSteps(page).count(), links.length + 1);
      assert.match(await lostSteps(page).last().textContent(), /^Restore the rest from your encrypted backup/);
      assert.equal(await page.getByRole('button', { name: 'Check everything again' }).count(), 1);
      if (name === 'both') {
        await page.locator('details.card > summary').click();
        await screenshots(page, 'accounts-both');
      }
      await backToPicker(page);
    }
  } finally {
    await run.stop();
  }
});

test('a visit checks again, and the forms fold once their key is there', async () => {
  const run = await start();
  const { page } = run;
  try {
    const dir = projects.android;
    await openProject(page, dir);
    await goToStep(page, 'Accounts');
    const playRow = page.locator('.card', { hasText: 'Google Play' }).locator('.check-row').first();
    await eventually(async () => assert.match(await playRow.textContent(), /GOOGLE_PLAY_JSON_KEY is not set/), 'row');
    const playForm = page.locator('.card', { hasText: 'Google Play' }).locator('details.inline-form');
    assert.equal(await playForm.getAttribute('open'), '');
    const uploadForm = page.locator('.card', { hasText: 'Android upload key' }).locator('details.inline-form');
    assert.equal(await uploadForm.locator('summary').textContent(), 'Create an upload keystore');
    assert.equal(await uploadForm.getAttribute('open'), '');

    // Set up behind the page's back, then seen on the next visit.
    const key = path.join(home, 'keys', 'play.json');
    writeFileSync(key, JSON.stringify({ type: 'service_account', private_key: 'k', client_email: 'ci@x' }));
    writeFileSync(path.join(dir, '.env'), `GOOGLE_PLAY_JSON_KEY=${key}\n`);
    await goToStep(page, 'App');
    await goToStep(page, 'Accounts');
    await eventually(async () => assert.match(await playRow.textContent(), new RegExp(key)), 'row after the visit');
    const folded = page.locator('.card', { hasText: 'Google Play' }).locator('details.inline-form').first();
    assert.equal(await folded.locator('summary').first().textContent(), 'Use a different key');
    assert.equal(await folded.getAttribute('open'), null);

    // A keystore in the keys folder is offered; using it folds the create form.
    execFileSync('keytool', [
      '-genkeypair', '-noprompt', '-keystore', path.join(home, 'keys', 'upload.jks'), '-alias', 'loss',
      '-keyalg', 'RSA', '-keysize', '2048', '-validity', '10000', '-dname', 'CN=Test',
      '-storepass', 'secret-pw', '-keypass', 'secret-pw',
    ], { stdio: 'pipe' });
    await page.getByRole('button', { name: 'Check everything again' }).click();
    const uploadCard = page.locator('.card', { hasText: 'Android upload key' });
    await eventually(async () => assert.match(await uploadCard.textContent(), /Found on this Mac/), 'found keystore');
    await uploadCard.getByRole('button', { name: 'Use' }).click();
    await eventually(async () => assert.equal(await uploadForm.locator('summary').textContent(), 'Add a key for this app'), 'folded');
    assert.equal(await uploadForm.getAttribute('open'), null);
    await uploadForm.locator('summary').click();  // the user can still unfold it
    assert.equal(await uploadForm.getAttribute('open'), '');
    await screenshots(page, 'accounts-android');
  } finally {
    await run.stop();
  }
});

test('"Copy" waits for the clipboard and says how it went', async () => {
  // The only key on this machine, so the form chooses it.
  rmSync(path.join(home, 'keys'), { recursive: true, force: true });
  const downloads = path.join(home, 'Downloads');
  mkdirSync(downloads, { recursive: true });
  const email = 'ci@my-app.iam.gserviceaccount.com';
  writeFileSync(
    path.join(downloads, 'my-app-1234.json'),
    JSON.stringify({ type: 'service_account', project_id: 'my-app', private_key: 'k', client_email: email }),
  );
  for (const allowed of [true, false]) {
    const run = await start({ clipboard: allowed });
    const { page } = run;
    try {
      await openProject(page, projects.both);
      await goToStep(page, 'Accounts');
      const play = page.locator('.card', { has: page.locator('h2', { hasText: 'Google Play' }) });
      if (!allowed) {
        // A web view that refuses the write, as one without the permission does.
        await page.evaluate(() => {
          navigator.clipboard.writeText = () =>
            Promise.reject(new DOMException('Write permission denied.', 'NotAllowedError'));
        });
      }
      await play.getByRole('button', { name: 'Copy' }).click();
      const status = play.locator('.publish-status').first();
      if (allowed) {
        await eventually(async () => assert.equal((await status.textContent()).trim(), 'Copied'), 'copied');
        assert.equal(await page.evaluate(() => navigator.clipboard.readText()), email);
      } else {
        await eventually(
          async () => assert.equal((await status.textContent()).trim(), 'Could not copy: Write permission denied.'),
          'refused',
        );
      }
    } finally {
      await run.stop();
    }
  }
});
