// Saves that the system refuses: the program stays up and says so in the page.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, rmSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { builtProgram, homeEnv, launchChromium, makeHome, startProgram, stopProgram } from './support/program.mjs';

const binary = path.resolve(builtProgram('src', 'brightquay'));
let home, browser;

before(async () => {
  home = makeHome('bq-limits-', ['config/brightquay', 'data', 'projects/blank']);
  writeFileSync(
    path.join(home, 'config', 'brightquay', 'settings.json'),
    JSON.stringify({ fal_key: '', inference_steps: 28, recent_projects: [path.join(home, 'projects', 'blank')] }),
  );
  browser = await launchChromium();
});

after(async () => {
  await browser?.close();
  rmSync(home, { recursive: true, force: true, maxRetries: 20, retryDelay: 100 });
});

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

test('under a file-size limit a save shows the warning instead of ending the program', async () => {
  const env = { ...homeEnv(home), BRIGHTQUAY_MAKER_URL: '', DISABLE_UPDATE_CHECK: '1' };
  // 1 KiB: the settings file fits, a project record with a long name does not.
  const { program, address } = await startProgram(
    'bash',
    ['-c', 'ulimit -f 1 && exec "$0" "$@"', binary, '--headless'],
    { env, cwd: home, holdKeyLock: true },
  );
  const page = await browser.newPage();
  try {
    await page.goto(address);
    await page.locator('.picker-recent-item').first().click();
    await page.locator('.ws').waitFor();
    await page.locator('input[placeholder="Tovik"]').fill('x'.repeat(3000));
    await eventually(async () => {
      assert.equal(program.signalCode, null, 'the program was ended by a signal');
      assert.match(await page.locator('.save-warning').textContent({ timeout: 1000 }), /File too large/);
    }, 'the save warning');
    assert.equal(program.exitCode, null);
    assert.equal(program.signalCode, null);
  } finally {
    await page.close();
    if (program.signalCode === null) await stopProgram(program);
  }
});
