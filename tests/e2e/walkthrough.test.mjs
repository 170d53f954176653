// A new user's first walk: a new iOS and Android project made in the picker,
// then every step page in order at a narrow window, in both themes. Each page
// must render without a script error, and no check row may split a word across
// two lines (the rows carry sentences as well as long paths).
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { rmSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { builtProgram, homeEnv, launchChromium, makeHome, startProgram, stopProgram } from './support/program.mjs';

const binary = path.resolve(builtProgram('src', 'brightquay'));
let home, browser, program, page;
const problems = [];

before(async () => {
  home = makeHome('bq-walk-', ['config/brightquay', 'data', 'projects']);
  const dialogScript = path.join(home, 'dialogs.txt');
  writeFileSync(dialogScript, `${path.join(home, 'projects')}\n`);
  const env = { ...homeEnv(home), BRIGHTQUAY_MAKER_URL: '', DISABLE_UPDATE_CHECK: '1' };
  const started = await startProgram(binary, ['--headless', '--dialog-script', dialogScript], {
    env,
    cwd: home,
    holdKeyLock: true,
  });
  program = started.program;
  browser = await launchChromium();
  page = await browser.newPage({ viewport: { width: 760, height: 860 } });
  page.on('pageerror', (error) => problems.push(`page error: ${error.message}`));
  page.on('console', (message) => {
    if (message.type() === 'error' && !message.location().url?.endsWith('/favicon.ico'))
      problems.push(`console: ${message.text()} (${message.location().url})`);
  });
  await page.goto(started.address);
});

after(async () => {
  await browser?.close();
  await stopProgram(program);
  rmSync(home, { recursive: true, force: true });
});

// Words of every check row's detail that the browser broke over two lines;
// a word wider than its row may break, and does not count.
const splitWords = () =>
  page.evaluate(() => {
    const split = [];
    for (const detail of document.querySelectorAll('.check-detail')) {
      const text = detail.firstChild;
      if (!text || text.nodeType !== Node.TEXT_NODE) continue;
      const width = detail.getBoundingClientRect().width;
      const lines = (start, end) => {
        const range = document.createRange();
        range.setStart(text, start);
        range.setEnd(text, end);
        return { width: range.getBoundingClientRect().width, count: new Set([...range.getClientRects()].map((rect) => Math.round(rect.top))).size };
      };
      for (const word of text.data.matchAll(/\S+/g)) {
        if (lines(word.index, word.index + word[0].length).width >= width) continue;
        // A line may end after a hyphen; it may not end inside the pieces between.
        for (const piece of word[0].matchAll(/[^-]+/g)) {
          const start = word.index + piece.index;
          if (lines(start, start + piece[0].length).count > 1) split.push(piece[0]);
        }
      }
    }
    return split;
  });

// Pairs of neighbours inside an open setup form that touch: each part of a
// form stands a little apart from the one above it.
const touchingParts = () =>
  page.evaluate(() => {
    const touching = [];
    for (const form of document.querySelectorAll('details.inline-form[open]')) {
      const parts = [...form.children].filter((part) => part.tagName !== 'SUMMARY' && part.getClientRects().length);
      for (let i = 1; i < parts.length; i++) {
        const gap = parts[i].getBoundingClientRect().top - parts[i - 1].getBoundingClientRect().bottom;
        if (gap < 4) touching.push(`${parts[i - 1].className || parts[i - 1].tagName} / ${parts[i].className || parts[i].tagName}`);
      }
    }
    return touching;
  });

test('a new iOS and Android project: every step page in order, light and dark, at 760 px', async () => {
  await page.getByRole('button', { name: 'New Project…' }).click();
  await page.locator('input[placeholder="My App"]').fill('Tide Notes');
  await page.getByRole('button', { name: 'Choose Folder…' }).click();
  await page.locator('.folder-pick-path').waitFor();
  await page.getByRole('button', { name: 'Create Project' }).click();
  await page.locator('.ws').waitFor();

  const labels = await page.locator('.ws-step .ws-step-label').allTextContents();
  assert.deepEqual(labels, ['App', 'Accounts', 'Version', 'Build', 'Languages', 'Screenshots', 'Store text', 'Submit']);
  for (const light of [false, true]) {
    await page.evaluate((on) => document.body.classList.toggle('light', on), light);
    for (const [index, label] of labels.entries()) {
      await page.locator('.ws-step', { hasText: label }).first().click();
      await page.locator('.step-eyebrow', { hasText: `Step ${index + 1} of 8` }).waitFor();
      assert.equal(await page.locator('.ws-step-active .ws-step-label').textContent(), label);
      // The Build page's doctor rows and the Submit page's rows come in after their checks.
      if (label === 'Build') await page.locator('.doctor .check-row').first().waitFor();
      assert.deepEqual(await splitWords(), [], `${label} page`);
      assert.deepEqual(await touchingParts(), [], `${label} page`);
    }
  }
  assert.deepEqual(problems, []);
  assert.equal(program.exitCode, null, 'the program still runs');
});
