// The settings dialog in the page: what a field shows after an entry.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync, rmSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { builtProgram, homeEnv, launchChromium, makeHome, startProgram, stopProgram } from './support/program.mjs';

const binary = path.resolve(builtProgram('src', 'brightquay'));
let home, browser;
const settingsFile = () => path.join(home, 'config', 'brightquay', 'settings.json');

before(async () => {
  home = makeHome('bq-settings-', ['config/brightquay', 'data', 'projects/blank']);
  writeFileSync(
    settingsFile(),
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

test('the steps field shows the stored number after every accepted entry', async () => {
  const env = { ...homeEnv(home), BRIGHTQUAY_MAKER_URL: '', DISABLE_UPDATE_CHECK: '1' };
  const { program, address } = await startProgram(binary, ['--headless'], { env, cwd: home, holdKeyLock: true });
  const page = await browser.newPage();
  try {
    await page.goto(address);
    await page.locator('.picker-recent-item').first().click();
    await page.locator('.ws').waitFor();
    await page.getByRole('button', { name: 'Settings' }).click();
    const steps = page.locator('.settings-popup input[type=number]');
    // The first entry changes the stored number, the later ones clamp to it.
    for (const [typed, shown] of [['5', '10'], ['5', '10'], ['010', '10'], ['75', '50'], ['99', '50']]) {
      await steps.fill(typed);
      await eventually(async () => assert.equal(await steps.inputValue(), shown), `after ${typed}`);
      await eventually(
        () => assert.equal(JSON.parse(readFileSync(settingsFile(), 'utf8')).inference_steps, Number(shown)),
        `stored after ${typed}`,
      );
    }
  } finally {
    await page.close();
    await stopProgram(program);
  }
});
