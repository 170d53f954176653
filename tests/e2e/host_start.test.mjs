// The headless start: the address comes out while the first render still runs,
// and a page that connects meanwhile gets the tree once it is done. A desktop
// that is slow to say its theme holds back the page, never the address.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, rmSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { builtProgram, homeEnv, launchChromium, makeHome, startProgram, stopProgram } from './support/program.mjs';

const binary = builtProgram('src', 'brightquay');

test('the address does not wait for the first render; the page gets the tree it rendered', async () => {
  const home = makeHome('bq-start-', ['bin', 'config', 'data']);
  const answer = path.join(home, 'answer-now');
  const asked = path.join(home, 'theme-asked');
  // No portal (no session bus), so the theme comes from this gsettings, which
  // answers only once the test says so; following it is one quiet child.
  writeFileSync(
    path.join(home, 'bin', 'gsettings'),
    [
      '#!/bin/bash',
      'if [ "$1" = monitor ]; then exec sleep 600; fi',
      `touch '${asked}'`,
      `while [ ! -e '${answer}' ]; do sleep 0.02; done`,
      `echo "'prefer-dark'"`,
      '',
    ].join('\n'),
    { mode: 0o755 },
  );
  const env = {
    ...homeEnv(home),
    PATH: `${path.join(home, 'bin')}:${process.env.PATH}`,
    DBUS_SESSION_BUS_ADDRESS: `unix:path=${path.join(home, 'no-bus')}`,
  };
  let program;
  // Chromium first: the program gives up on a theme that takes 2 s to come.
  const browser = await launchChromium();
  try {
    const page = await browser.newPage();
    const started = await startProgram(binary, ['--headless'], { env });
    program = started.program;
    await page.goto(started.address);
    while (!existsSync(asked)) await new Promise((resolve) => setTimeout(resolve, 20));
    assert.equal(await page.locator('.btn-theme').count(), 0, 'no tree before the first render is done');
    writeFileSync(answer, '');
    await page.locator('.picker-new-btn').waitFor();
    assert.equal(await page.locator('.btn-theme').getAttribute('title'), 'Switch to light mode');
    assert.equal(await page.evaluate(() => document.body.className), '');
  } finally {
    await browser.close();
    await stopProgram(program);
    rmSync(home, { recursive: true, force: true, maxRetries: 50, retryDelay: 100 });
  }
});
