// Fast typing into a text field of the App step: every character and the caret
// survive the program's renders of the field while the keys arrive.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { builtProgram, homeEnv, launchChromium, makeHome, startProgram, stopProgram } from './support/program.mjs';

const binary = path.resolve(builtProgram('src', 'brightquay'));
let home, project, browser, program, page;

before(async () => {
  home = makeHome('bq-typing-', ['config/brightquay', 'data']);
  project = path.join(home, 'projects', 'blank');
  mkdirSync(project, { recursive: true });
  writeFileSync(path.join(project, 'brightquay.json'), '{}');
  writeFileSync(
    path.join(home, 'config', 'brightquay', 'settings.json'),
    JSON.stringify({ fal_key: '', inference_steps: 28, recent_projects: [project] }),
  );
  const env = { ...homeEnv(home), BRIGHTQUAY_MAKER_URL: '', DISABLE_UPDATE_CHECK: '1' };
  ({ program } = await startProgram(binary, ['--headless'], { env, cwd: home, holdKeyLock: true }).then(
    async (started) => {
      browser = await launchChromium();
      page = await browser.newPage({ viewport: { width: 1020, height: 860 } });
      await page.goto(started.address);
      return started;
    },
  ));
  await page.locator('.picker-recent-item').first().click();
  await page.locator('.step-head h1', { hasText: 'App identity' }).waitFor();
});

after(async () => {
  await browser?.close();
  await stopProgram(program);
  rmSync(home, { recursive: true, force: true });
});

const savedName = () => JSON.parse(readFileSync(path.join(project, 'brightquay.json'), 'utf8')).app_name;

async function settled(check, what) {
  const until = Date.now() + 15000;
  for (;;) {
    try {
      return await check();
    } catch (error) {
      if (Date.now() > until) throw new Error(`${what}: ${error.message}`);
      await new Promise((resolve) => setTimeout(resolve, 50));
    }
  }
}

test('200 characters typed quickly all stay, with the caret where typing left it', async () => {
  const field = page.locator('input[placeholder="Tovik"]');
  await field.click();
  // Letters, blanks, digits and a few that JSON and HTML treat specially.
  const alphabet = 'abcdefghij klmnopqrstuvwxyz 0123456789 "<&>\' ÄÖÜ é';
  let typed = '';
  while (typed.length < 200) typed += alphabet[(typed.length * 7) % alphabet.length];
  await page.keyboard.type(typed);  // no delay: faster than the program answers

  await settled(async () => assert.equal(await field.inputValue(), typed), 'the field');
  const caret = await field.evaluate((el) => [el.selectionStart, el.selectionEnd, document.activeElement === el]);
  assert.deepEqual(caret, [typed.length, typed.length, true]);
  await settled(() => assert.equal(savedName(), typed), 'the saved name');

  // Typing in the middle: the caret stays there while the renders arrive.
  await field.evaluate((el) => el.setSelectionRange(100, 100));
  const inserted = 'MIDDLE-0123456789';
  await page.keyboard.type(inserted);
  const expected = typed.slice(0, 100) + inserted + typed.slice(100);
  await settled(async () => assert.equal(await field.inputValue(), expected), 'the field after the insertion');
  await settled(() => assert.equal(savedName(), expected), 'the saved name after the insertion');
  const middle = await field.evaluate((el) => [el.selectionStart, el.selectionEnd]);
  assert.deepEqual(middle, [100 + inserted.length, 100 + inserted.length]);
});
