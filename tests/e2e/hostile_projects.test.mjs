// Projects someone else hands over, opened through the program: key paths and
// project files that are a link to /dev/zero, a FIFO, a sparse 10 GB file or a
// folder. Each row says what is wrong with its file, and the program carries on.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { closeSync, mkdirSync, openSync, rmSync, symlinkSync, writeFileSync, ftruncateSync } from 'node:fs';
import path from 'node:path';
import { builtProgram, homeEnv, launchChromium, makeHome, startProgram, stopProgram } from './support/program.mjs';

const binary = process.env.BQ_VIEW_BINARY ?? builtProgram('src', 'brightquay');

let home, browser;
const projects = {};

// Makes the hostile thing at `file`.
const hostile = {
  zero: (file) => symlinkSync('/dev/zero', file),
  fifo: (file) => execFileSync('mkfifo', [file]),
  sparse: (file) => {
    const fd = openSync(file, 'w');
    ftruncateSync(fd, 10 * 1024 * 1024 * 1024);
    closeSync(fd);
  },
  folder: (file) => mkdirSync(file),
};

const expected = {
  zero: 'not a regular file',
  fifo: 'not a regular file',
  sparse: 'larger than 64 KiB (10737418240 bytes)',
  folder: 'is a folder',
};

function makeProject(kind) {
  const dir = path.join(home, 'projects', kind);
  mkdirSync(dir, { recursive: true });
  writeFileSync(
    path.join(dir, 'brightquay.json'),
    JSON.stringify({ platform_type: 'ios_android', app_name: `Hostile ${kind}`, project_slug: kind }),
  );
  hostile[kind](path.join(dir, 'key.p8'));
  hostile[kind](path.join(dir, 'play.json'));
  // The project's own files too: the fastlane env file and a tracked-looking key.
  mkdirSync(path.join(dir, 'fastlane'));
  hostile[kind](path.join(dir, 'fastlane', '.env'));
  writeFileSync(
    path.join(dir, '.env'),
    [
      'APP_STORE_CONNECT_API_KEY_KEY_ID=ABCDEFGHIJ',
      'APP_STORE_CONNECT_API_KEY_ISSUER_ID=00000000-0000-0000-0000-000000000000',
      `APP_STORE_CONNECT_API_KEY_KEY_FILEPATH=${path.join(dir, 'key.p8')}`,
      `GOOGLE_PLAY_JSON_KEY=${path.join(dir, 'play.json')}`,
      '',
    ].join('\n'),
  );
  projects[kind] = dir;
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

before(async () => {
  home = makeHome('bq-hostile-', ['config/brightquay', 'data', 'projects', 'keys']);
  for (const kind of Object.keys(hostile)) makeProject(kind);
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

test('hostile key files give a message on their rows and the program keeps running', async () => {
  const env = { ...homeEnv(home), BRIGHTQUAY_MAKER_URL: '', DISABLE_UPDATE_CHECK: '1' };
  const { program, address } = await startProgram(binary, ['--headless'], { env, cwd: home, holdKeyLock: true });
  const context = await browser.newContext({ viewport: { width: 1020, height: 860 } });
  const page = await context.newPage();
  try {
    await page.goto(address);
    for (const kind of Object.keys(hostile)) {
      const dir = projects[kind];
      await page.locator('.picker-recent-item', { hasText: dir }).first().click();
      await page.locator('.ws').waitFor();
      await page
        .locator('.ws-step', { has: page.locator('.ws-step-label', { hasText: /^Accounts$/ }) })
        .click();
      const apple = page.locator('.check-row', { hasText: 'key.p8' });
      const google = page.locator('.check-row', { hasText: 'play.json' });
      await eventually(
        async () => assert.match(await apple.first().textContent(), new RegExp(`key\\.p8: ${expected[kind].replace(/[()]/g, '\\$&')}`)),
        `${kind}: the .p8 row`,
      );
      await eventually(
        async () => assert.match(await google.first().textContent(), new RegExp(`play\\.json: ${expected[kind].replace(/[()]/g, '\\$&')}`)),
        `${kind}: the service-account row`,
      );
      assert.equal(program.exitCode, null, `${kind}: the program is still running`);
      if (process.env.BQ_SCREENSHOT_DIR)
        await page.screenshot({ path: path.join(process.env.BQ_SCREENSHOT_DIR, `hostile-${kind}.png`), fullPage: true });
      await page.getByRole('button', { name: 'Back to projects' }).click();
      await page.locator('.picker-recent-item').first().waitFor();
    }
  } catch (error) {
    if (process.env.BQ_SCREENSHOT_DIR)
      await page.screenshot({ path: path.join(process.env.BQ_SCREENSHOT_DIR, 'hostile-failure.png'), fullPage: true });
    throw error;
  } finally {
    await context.close();
    await stopProgram(program);
  }
  assert.equal(program.signalCode ?? 'SIGTERM', 'SIGTERM');
});
