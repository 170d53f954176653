// A real shell script run as a job in the headless demo program: the drawer,
// the live log from both streams, the end message, refusals, a second start
// while running, and leaving the view while the script still runs.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { builtProgram, homeEnv, launchChromium, makeHome, startProgram, stopProgram } from './support/program.mjs';

const binary = builtProgram('tests', 'programs', 'jobs_demo', 'jobs_demo');

let home, jobDir, program, browser, page;

const starts = () =>
  existsSync(path.join(jobDir, 'starts'))
    ? readFileSync(path.join(jobDir, 'starts'), 'utf8').split('\n').filter(Boolean).length
    : 0;

async function until(what, check, timeout = 15000) {
  const end = Date.now() + timeout;
  for (;;) {
    if (await check()) return;
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await new Promise((resolve) => setTimeout(resolve, 50));
  }
}

const logLines = () =>
  page.$$eval('.drawer-log p', (ps) => ps.map((p) => ({ text: p.textContent, cls: p.className })));

const chip = () =>
  page.$eval('.drawer-chip', (c) => ({
    cls: c.className,
    dot: c.querySelector('span').className,
    label: c.querySelector('strong').textContent,
    text: c.querySelector('.drawer-chip-text').textContent,
  }));

before(async () => {
  home = makeHome('bq-jobs-', ['config', 'data', 'job']);
  jobDir = path.join(home, 'job');
  let first;
  ({ program, address: first } = await startProgram(binary, ['--headless'], {
    env: { ...homeEnv(home), JOBS_DEMO_DIR: jobDir },
    name: 'jobs_demo',
  }));
  browser = await launchChromium();
  page = await browser.newPage();
  await page.goto(first);
  await page.waitForSelector('#start');
});

after(async () => {
  await browser?.close();
  await stopProgram(program);
  rmSync(home, { recursive: true, force: true });
});

test('a running script streams both outputs into the open drawer and fails with its exit code', async () => {
  assert.equal(await page.$('section.drawer'), null, 'no drawer before any job');

  await page.click('#start');
  await page.waitForSelector('section.drawer.drawer-open');
  await until('the first lines of both streams', async () => {
    const texts = (await logLines()).map((l) => l.text);
    return texts.includes('first line on stdout') && texts.includes('first line on stderr');
  });
  // Still running: the script waits for the gate.
  assert.deepEqual(await chip(), {
    cls: 'drawer-chip drawer-chip-active',
    dot: 'drawer-dot dot-run',
    label: 'Build',
    text: 'Running demo_job.sh…',
  });
  await until('all five early lines', async () => (await logLines()).length === 5);
  const early = Object.fromEntries((await logLines()).map((l) => [l.text, l.cls]));
  assert.deepEqual(early, {
    'first line on stdout': 'log-line',
    'first line on stderr': 'log-line',
    'Error: a red line': 'log-line log-error',
    'warning: a yellow line': 'log-line log-warn',
    '✅ a line that went well': 'log-line log-success',
  });

  // A second start while running is ignored: no new script, the log kept.
  await page.click('#start');
  await new Promise((resolve) => setTimeout(resolve, 300));
  assert.equal(starts(), 1);
  assert.equal((await logLines()).length, 5);

  writeFileSync(path.join(jobDir, 'gate'), '');
  await page.waitForSelector('.drawer-error');
  assert.deepEqual(await chip(), {
    cls: 'drawer-chip drawer-chip-active',
    dot: 'drawer-dot dot-err',
    label: 'Build',
    text: 'Failed',
  });
  assert.equal(await page.textContent('.drawer-error'), 'demo_job.sh exited with code 3');
  assert.equal(await page.getAttribute('.drawer-error', 'role'), 'alert');
  assert.ok(await page.$('.drawer-error svg.icon'), 'the warning icon');
  const all = await logLines();
  assert.equal(all.length, 5 + 1500 + 1, 'every line of both streams, read to the end');
  const texts = new Set(all.map((l) => l.text));
  assert.ok(texts.has('last line on stderr'));
  assert.ok(texts.has("flood line 1500 of the job's output, long enough to fill a pipe quickly"));

  await until('the log scrolled to its end', () =>
    page.$eval('.drawer-log', (el) => el.scrollHeight > el.clientHeight &&
      el.scrollTop + el.clientHeight >= el.scrollHeight - 2));
});

test('a refused start shows its message and keeps the log of the last run', async () => {
  await page.click('#refuse');
  await until('the refusal', async () =>
    (await page.textContent('.drawer-error')) ===
      'Set a valid version (e.g. 1.2.0) in the Version step.');
  assert.equal((await chip()).text, 'Failed');
  assert.equal((await logLines()).length, 1506);
  assert.equal(starts(), 1);
});

test('leaving the view mid-job ends the job quietly while the script runs to its end', async () => {
  rmSync(path.join(jobDir, 'gate'));
  await page.click('#start');
  await until('the new run', async () => (await logLines()).length === 5);
  assert.equal(starts(), 2);

  await page.click('#leave');
  await until('the view gone', async () => (await page.$('section.drawer')) === null);
  // The script floods more than a pipe holds: it only finishes if its output
  // is still read after the job went away.
  writeFileSync(path.join(jobDir, 'gate'), '');
  await until('the script to finish', () => existsSync(path.join(jobDir, 'finished')));
  await new Promise((resolve) => setTimeout(resolve, 300));

  assert.equal(program.exitCode, null, 'the program is still running');
  await page.click('#enter');
  await page.waitForSelector('#start');
  assert.equal(await page.$('section.drawer'), null, 'a fresh view has no jobs');
});
