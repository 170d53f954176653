/*
 * Holds the page's whole style sheet as one compile-time string and hands out a view of it.
 * Colours, shadows, sizes and spacing are custom properties on :root, and the rules below read
 * them through var(). body.light redefines the colour and shadow tokens, so toggling that one
 * class recolours the page without a second set of rules; a colour token added to :root alone
 * keeps its dark value in light mode. Order carries meaning: component rules come first, then
 * state classes, then width and pointer queries, then icon sizes, so at equal specificity the
 * later group wins.
 */
#include "ui/style_sheet.hpp"

namespace bq::ui {

namespace {

// Dark is the default; "light" on body swaps only the design tokens.
constexpr std::string_view kSheet = R"css(:root {
  --bg0: #0b0e16;
  --bg1: #131826;
  --bg2: #1d2435;
  --bg3: #171d2c;
  --border: #2b3450;
  --border2: #1d2435;
  --text1: #e7ecf7;
  --text2: #b6c0d6;
  --text3: #8f9cb8;
  --text4: #76839f;
  --blue: #5aa7ff;
  --blue-bg: #0078d4;
  --blue-hover: #1b8ceb;
  --blue-dark: #15294a;
  --violet-bg: #783cc0;
  --violet-hover: #8b4ad6;
  --green: #56d97f;
  --green-bg: #1f9d4d;
  --red: #ff7b7b;
  --red-bg: #d24141;
  --red-dark: #2b1618;
  --red-wash: rgba(255,123,123,0.12);
  --yellow: #ecb44a;
  --android-bg: #14381f;
  --android-border: #2f7d4a;
  --android-text: #86efac;
  --android-hover: #1c5130;
  --surface-log: #070a11;
  --on-accent: #ffffff;
  --shadow-md: 0 8px 24px rgba(0,0,0,0.45);
  --shadow-lg: 0 20px 60px rgba(0,0,0,0.55);
  --scrim: rgba(0,0,0,0.55);
  --focus: #5aa7ff;
  --fs-display: 32px;
  --fs-h1: 20px;
  --fs-lead: 15px;
  --fs-body: 14px;
  --fs-sm: 12.5px;
  --fs-xs: 11.5px;
  --s1: 4px;
  --s2: 8px;
  --s3: 12px;
  --s4: 16px;
  --s5: 24px;
  --s6: 32px;
  --s7: 48px;
  --r-sm: 6px;
  --r-md: 10px;
  --r-lg: 14px;
  --mono: 'SF Mono', 'Menlo', 'Monaco', 'Cascadia Code', 'Fira Code', 'Consolas', monospace;
}
body.light {
  --bg0: #f6f8fc;
  --bg1: #ffffff;
  --bg2: #eaeff7;
  --bg3: #dfe6f1;
  --border: #cfd8e6;
  --border2: #eaeff7;
  --text1: #172032;
  --text2: #3b465d;
  --text3: #566378;
  --text4: #66738a;
  --blue: #0063b1;
  --blue-bg: #0078d4;
  --blue-hover: #0088ee;
  --blue-dark: #dceafa;
  --violet-bg: #783cc0;
  --violet-hover: #8a4ad2;
  --green: #157f3f;
  --green-bg: #1f9d4d;
  --red: #c33a3a;
  --red-bg: #d24141;
  --red-dark: #fbe4e4;
  --red-wash: rgba(195,58,58,0.10);
  --yellow: #9a6a10;
  --android-bg: #dff5e6;
  --android-border: #7cc79a;
  --android-text: #14632f;
  --android-hover: #c6ebd3;
  --surface-log: #f0f4fa;
  --on-accent: #ffffff;
  --shadow-md: 0 8px 24px rgba(23,32,50,0.10);
  --shadow-lg: 0 20px 50px rgba(23,32,50,0.16);
  --scrim: rgba(23,32,50,0.28);
  --focus: #0078d4;
}

*, *::before, *::after { box-sizing: border-box; }
body {
  margin: 0;
  padding: 0;
  background: var(--bg0);
  color: var(--text1);
  font-family: var(--mono);
  font-size: var(--fs-body);
  min-height: 100vh;
  overflow-y: auto;
  overflow-x: hidden;
}
input, button, textarea, select { font: inherit; color: inherit; letter-spacing: inherit; }
h1 { font-size: var(--fs-h1); line-height: 1.2; color: var(--text1); margin: 0 0 var(--s1); }
h2 {
  font-size: var(--fs-sm);
  font-weight: 700;
  letter-spacing: 0.02em;
  color: var(--text1);
  margin: 0 0 var(--s3);
}
a:focus-visible, button:focus-visible, input:focus-visible, select:focus-visible,
textarea:focus-visible, [tabindex]:focus-visible {
  outline: 2px solid var(--focus);
  outline-offset: 2px;
  border-radius: var(--r-sm);
}
input:focus-visible, textarea:focus-visible, select:focus-visible { outline-offset: 1px; }
@media (prefers-reduced-motion: reduce) {
  *, *::before, *::after {
    animation-duration: 0.01ms !important;
    animation-iteration-count: 1 !important;
    transition-duration: 0.01ms !important;
  }
}

/* Page regions */
.update-banner {
  position: fixed;
  top: 0;
  left: 0;
  right: 0;
  z-index: 999;
  background: var(--blue-bg);
  color: var(--on-accent);
  font-size: var(--fs-sm);
  padding: var(--s2) var(--s4);
  display: flex;
  flex-direction: row;
  align-items: center;
  gap: var(--s4);
  box-shadow: var(--shadow-md);
}
.consent-banner {
  position: fixed;
  bottom: 0;
  left: 0;
  right: 0;
  z-index: 999;
  background: var(--blue-bg);
  color: var(--on-accent);
  padding: 10px 16px;
  display: flex;
  flex-direction: row;
  align-items: center;
  gap: 12px;
  font-size: 13px;
  box-shadow: 0 -2px 6px rgba(0,0,0,0.25);
}
.btn-theme { position: fixed; top: var(--s3); right: var(--s4); z-index: 1000; }
.update-banner ~ .btn-theme { top: 56px; }
.update-banner ~ .picker-screen { padding-top: 84px; }
.update-banner ~ .ws { padding-top: 44px; }
.update-banner ~ .ws .ws-side { top: 44px; height: calc(100vh - 44px); }
.picker-screen {
  min-height: 100vh;
  display: flex;
  justify-content: center;
  align-items: flex-start;
  padding: var(--s7) var(--s5);
}
.picker-inner { width: 100%; max-width: 600px; display: flex; flex-direction: column; gap: var(--s5); }
.ws { display: grid; grid-template-columns: 232px minmax(0, 1fr); min-height: 100vh; }
.ws-side { position: sticky; top: 0; height: 100vh; overflow-y: auto; }
.ws-main { display: flex; flex-direction: column; min-height: 100vh; }
.ws-content { flex: 1 0 auto; width: 100%; padding: var(--s6) var(--s6) var(--s7); }
.drawer {
  position: sticky;
  bottom: 0;
  z-index: 50;
  background: var(--bg1);
  border-top: 1px solid var(--border);
  box-shadow: var(--shadow-md);
}
.settings-backdrop { position: fixed; inset: 0; background: var(--scrim); z-index: 100; }
.settings-popup {
  position: fixed;
  top: 50%;
  left: 50%;
  transform: translate(-50%, -50%);
  z-index: 101;
}

/* Root component */
.btn-theme {
  height: 34px;
  min-width: 34px;
  padding: 0 var(--s2);
  font-size: var(--fs-lead);
  background: var(--bg1);
  border: 1px solid var(--border);
  border-radius: var(--r-sm);
  color: var(--text2);
  display: inline-flex;
  align-items: center;
  justify-content: center;
  cursor: pointer;
  transition: background-color 0.15s, border-color 0.15s, color 0.15s;
}
.btn-theme:hover { border-color: var(--blue); color: var(--blue); }
.btn-theme:active { background: var(--bg2); }
.update-banner-text {
  flex: 1 1 auto;
  min-width: 0;
  white-space: nowrap;
  overflow: hidden;
  text-overflow: ellipsis;
}
.update-banner-text strong { font-weight: 700; }
.update-banner-link {
  color: var(--on-accent);
  text-decoration: underline;
  font-weight: 600;
  padding: var(--s1) var(--s3);
  border: 1px solid rgba(255,255,255,0.4);
  border-radius: var(--r-sm);
  white-space: nowrap;
  transition: background-color 0.15s, border-color 0.15s, color 0.15s;
}
.update-banner-link:hover { background: rgba(255,255,255,0.15); }
button.update-banner-link {
  background: transparent;
  cursor: pointer;
  font-family: inherit;
  font-size: inherit;
}
.update-banner-dismiss {
  background: transparent;
  border: none;
  height: 28px;
  min-width: 28px;
  padding: 0 var(--s1);
  color: var(--on-accent);
  line-height: 1;
  border-radius: var(--r-sm);
  opacity: 0.75;
  cursor: pointer;
  display: inline-flex;
  align-items: center;
  justify-content: center;
  transition: background-color 0.15s, opacity 0.15s;
}
.update-banner-dismiss:hover { opacity: 1; background: rgba(255,255,255,0.15); }
.update-banner-link:focus-visible, .update-banner-dismiss:focus-visible,
.update-banner :focus-visible, .consent-banner :focus-visible { outline-color: var(--on-accent); }

/* Start screen */
.picker-logo { display: flex; flex-direction: row; align-items: center; gap: var(--s4); }
.picker-logo h1 {
  font-size: var(--fs-display);
  line-height: 1.1;
  letter-spacing: -0.01em;
  color: var(--text1);
  margin: 0 0 var(--s1);
}
.picker-logo-mark { width: 56px; height: 56px; border-radius: var(--r-lg); flex-shrink: 0; }
.picker-subtitle { color: var(--text3); font-size: var(--fs-sm); margin: 0; }
.picker-actions { display: flex; flex-direction: row; gap: var(--s3); }
/* These buttons also carry "btn", whose rules come later. */
.btn.picker-new-btn, .btn.picker-open-btn, .picker-new-btn, .picker-open-btn {
  flex: 1 1 0;
  padding: var(--s3) var(--s5);
  font-size: var(--fs-lead);
  border-radius: var(--r-md);
}
.btn.picker-open-btn, .picker-open-btn {
  background: var(--bg1);
  border: 1px solid var(--border);
  color: var(--text1);
  cursor: pointer;
  transition: background-color 0.15s, border-color 0.15s, color 0.15s;
}
.btn.picker-open-btn:hover, .picker-open-btn:hover {
  background: var(--bg3);
  border-color: var(--blue-bg);
}
.btn.picker-open-btn:active, .picker-open-btn:active { background: var(--bg2); }
.new-project-panel {
  background: var(--bg1);
  border: 1px solid var(--border);
  border-radius: var(--r-lg);
  padding: var(--s5);
  display: flex;
  flex-direction: column;
  gap: var(--s5);
}
.new-project-title { color: var(--text1); font-size: var(--fs-lead); font-weight: 600; margin: 0; }
.new-project-error {
  color: var(--red);
  background: var(--red-wash);
  border: 1px solid var(--red-bg);
  border-radius: var(--r-sm);
  padding: var(--s2) var(--s3);
  font-size: var(--fs-sm);
  margin: 0;
}
.platform-selector { display: flex; flex-direction: row; flex-wrap: wrap; gap: var(--s2); }
.platform-btn {
  padding: var(--s2) var(--s3);
  border-radius: var(--r-sm);
  border: 1px solid var(--border);
  background: var(--bg1);
  color: var(--text2);
  font-size: var(--fs-sm);
  min-height: 34px;
  cursor: pointer;
  transition: background-color 0.15s, border-color 0.15s, color 0.15s;
}
.platform-btn:hover { background: var(--bg3); border-color: var(--blue-bg); color: var(--text1); }
.platform-btn:active { background: var(--bg2); }
.folder-pick-row {
  display: flex;
  flex-direction: row;
  flex-wrap: wrap;
  gap: var(--s3);
  align-items: center;
}
.folder-pick-path { font-size: var(--fs-xs); color: var(--text2); word-break: break-all; }
.folder-pick-hint { color: var(--text3); font-size: var(--fs-sm); }
.picker-recents { display: flex; flex-direction: column; gap: var(--s2); }
.picker-recents-label {
  color: var(--text3);
  font-size: var(--fs-xs);
  letter-spacing: 0.02em;
  margin: 0 0 var(--s1);
}
.picker-recent-item {
  width: 100%;
  display: flex;
  flex-direction: column;
  gap: var(--s1);
  background: var(--bg1);
  border: 1px solid var(--border);
  border-radius: var(--r-md);
  padding: var(--s3) var(--s4);
  text-align: left;
  cursor: pointer;
  transition: background-color 0.15s, border-color 0.15s, color 0.15s;
}
.picker-recent-item:hover { background: var(--bg3); border-color: var(--blue-bg); }
.picker-recent-item:active { background: var(--bg2); }
.picker-recent-name { color: var(--text1); font-size: var(--fs-body); font-weight: 500; }
.picker-recent-path {
  color: var(--text4);
  font-size: var(--fs-xs);
  max-width: 100%;
  white-space: nowrap;
  overflow: hidden;
  text-overflow: ellipsis;
}

/* Workspace */
.ws-side {
  background: var(--bg1);
  border-right: 1px solid var(--border);
  padding: var(--s4) var(--s3);
  display: flex;
  flex-direction: column;
  gap: var(--s4);
}
.ws-side-head {
  display: flex;
  flex-direction: row;
  align-items: center;
  gap: var(--s2);
  padding-bottom: var(--s4);
  border-bottom: 1px solid var(--border2);
}
.btn-back { flex-shrink: 0; }
.ws-proj { min-width: 0; }
.ws-proj-name {
  font-size: var(--fs-lead);
  font-weight: 700;
  color: var(--text1);
  margin: 0;
  white-space: nowrap;
  overflow: hidden;
  text-overflow: ellipsis;
}
.ws-proj-path {
  font-size: var(--fs-xs);
  color: var(--text4);
  margin-top: 2px;
  white-space: nowrap;
  overflow: hidden;
  text-overflow: ellipsis;
  direction: rtl;
  text-align: left;
}
.ws-nav { display: flex; flex-direction: column; gap: 2px; flex: 1 1 auto; }
.ws-group-label {
  font-size: var(--fs-xs);
  font-weight: 700;
  color: var(--text4);
  letter-spacing: 0.04em;
  margin: var(--s4) 0 var(--s1);
  padding: 0 var(--s2);
}
.ws-group-label:first-child { margin-top: 0; }
.ws-step {
  display: flex;
  flex-direction: row;
  align-items: center;
  gap: var(--s3);
  width: 100%;
  padding: var(--s2);
  border: 1px solid transparent;
  border-radius: var(--r-sm);
  background: none;
  color: var(--text2);
  font-size: var(--fs-body);
  text-align: left;
  min-height: 38px;
  cursor: pointer;
  transition: background-color 0.15s, border-color 0.15s, color 0.15s;
}
.ws-step:hover { background: var(--bg2); color: var(--text1); }
.ws-step-mark {
  width: 22px;
  height: 22px;
  border-radius: 999px;
  flex-shrink: 0;
  display: inline-flex;
  align-items: center;
  justify-content: center;
  font-size: var(--fs-xs);
  font-weight: 700;
  border: 1px solid var(--border);
  color: var(--text3);
  background: var(--bg0);
}
.ws-step-mark .icon { width: 12px; height: 12px; stroke-width: 2.5; }
.ws-step-mark .spinner { width: 12px; height: 12px; }
.ws-side-foot { padding-top: var(--s3); border-top: 1px solid var(--border2); }
.btn.ws-settings-btn, .ws-settings-btn { width: 100%; justify-content: flex-start; }
.step-head { margin-bottom: var(--s6); padding-right: var(--s7); }
.step-eyebrow {
  font-size: var(--fs-xs);
  font-weight: 700;
  color: var(--blue);
  letter-spacing: 0.04em;
  margin-bottom: var(--s2);
}
.step-head h1 { font-size: var(--fs-display); margin-bottom: var(--s2); }
.step-blurb {
  color: var(--text3);
  font-size: var(--fs-body);
  line-height: 1.6;
  max-width: 60ch;
  margin: 0;
}
.step-nav {
  display: flex;
  flex-direction: row;
  justify-content: space-between;
  gap: var(--s3);
  margin-top: var(--s6);
  padding-top: var(--s5);
  border-top: 1px solid var(--border);
}
.step-nav-next { margin-left: auto; }

/* Job drawer */
.drawer-bar {
  display: flex;
  flex-direction: row;
  align-items: center;
  gap: var(--s3);
  padding: var(--s2) var(--s4);
  min-height: 48px;
}
.drawer-title { font-size: var(--fs-xs); font-weight: 700; color: var(--text4); letter-spacing: 0.04em; }
.drawer-chips {
  display: flex;
  flex-direction: row;
  gap: var(--s2);
  flex: 1 1 auto;
  min-width: 0;
  overflow-x: auto;
}
.drawer-chip {
  border-radius: 999px;
  display: inline-flex;
  flex-direction: row;
  align-items: center;
  gap: var(--s2);
  padding: var(--s1) var(--s3);
  border: 1px solid var(--border);
  background: var(--bg0);
  color: var(--text2);
  font-size: var(--fs-sm);
  white-space: nowrap;
  cursor: pointer;
  min-height: 30px;
}
.drawer-chip:hover { border-color: var(--blue); }
.drawer-chip-text {
  color: var(--text3);
  max-width: 280px;
  white-space: nowrap;
  overflow: hidden;
  text-overflow: ellipsis;
}
.drawer-dot { width: 8px; height: 8px; border-radius: 999px; background: var(--text4); flex-shrink: 0; }
.drawer-toggle { flex-shrink: 0; }
.drawer-body {
  border-top: 1px solid var(--border2);
  padding: var(--s3) var(--s4) var(--s4);
  background: var(--surface-log);
}
.drawer-log { max-height: 260px; overflow-y: auto; }
.drawer-error {
  display: flex;
  flex-direction: row;
  align-items: flex-start;
  gap: var(--s2);
  margin-bottom: var(--s3);
  color: var(--red);
  font-size: var(--fs-sm);
  white-space: pre-wrap;
}
.log-scroll { display: flex; flex-direction: column; gap: 2px; }
.log-line { color: var(--green); font-size: var(--fs-xs); line-height: 1.55; margin: 0; }

/* Modal dialog */
.settings-popup {
  background: var(--bg1);
  border: 1px solid var(--border);
  border-radius: var(--r-lg);
  padding: var(--s6);
  width: 400px;
  max-width: calc(100vw - var(--s6));
  max-height: calc(100vh - var(--s7));
  overflow-y: auto;
  overscroll-behavior: contain;
  box-shadow: var(--shadow-lg);
}
.settings-popup-wide { width: 520px; }
.settings-header {
  display: flex;
  flex-direction: row;
  justify-content: space-between;
  align-items: center;
  margin: calc(-1 * var(--s6)) 0 var(--s5);
  position: sticky;
  top: calc(-1 * var(--s6));
  padding: var(--s6) 0 var(--s3);
  background: var(--bg1);
  z-index: 1;
}
.settings-header h2 {
  font-size: var(--fs-lead);
  font-weight: 600;
  color: var(--text1);
  margin: 0;
  letter-spacing: normal;
  text-transform: none;
}
.settings-field { margin-bottom: var(--s5); }
.card > .settings-field:last-child { margin-bottom: 0; }
.settings-field label {
  display: block;
  color: var(--text2);
  font-size: var(--fs-xs);
  font-weight: 600;
  letter-spacing: 0.02em;
  margin-bottom: var(--s2);
}
.settings-field input[type="number"] { width: 110px; }
.settings-hint { color: var(--text3); font-size: var(--fs-xs); margin-top: var(--s2); line-height: 1.45; }
.build-config-field .settings-hint { margin: 0; font-weight: 400; letter-spacing: normal; }
.release-stage .settings-hint { margin: 0; }
.settings-path { margin-bottom: 0; }
.settings-section-title {
  color: var(--text2);
  font-size: var(--fs-xs);
  font-weight: 700;
  letter-spacing: 0.02em;
  text-transform: none;
  margin: var(--s5) 0 var(--s3);
  padding-bottom: var(--s2);
  border-bottom: 1px solid var(--border);
}
.settings-path-row { display: flex; flex-direction: row; gap: var(--s2); align-items: stretch; }
.settings-path-row .text-input { flex: 1 1 auto; }
.settings-browse-btn { flex-shrink: 0; white-space: nowrap; }
.settings-short-input { width: 110px !important; }

/* Buttons */
.btn {
  background: var(--bg2);
  color: var(--text1);
  border: 1px solid var(--border);
  border-radius: var(--r-sm);
  padding: var(--s2) var(--s4);
  font-size: var(--fs-sm);
  min-height: 34px;
  white-space: nowrap;
  display: inline-flex;
  flex-direction: row;
  align-items: center;
  justify-content: center;
  gap: var(--s2);
  cursor: pointer;
  transition: background-color 0.15s, border-color 0.15s, color 0.15s;
}
.btn:hover { background: var(--border); }
.btn:active { background: var(--bg3); }
.btn-primary { background: var(--blue-bg); border-color: var(--blue-bg); color: var(--on-accent); }
.btn-primary:hover { background: var(--blue-hover); }
.btn-primary:active { background: var(--blue-bg); filter: brightness(0.92); }
.btn-sm {
  padding: var(--s1) var(--s3);
  font-size: var(--fs-sm);
  min-height: 30px;
  border-radius: var(--r-sm);
}
.btn-icon {
  width: 34px;
  height: 34px;
  background: var(--bg2);
  color: var(--text2);
  border: 1px solid var(--border);
  border-radius: var(--r-sm);
  padding: 0;
  font-size: var(--fs-body);
  flex-shrink: 0;
  display: inline-flex;
  align-items: center;
  justify-content: center;
  cursor: pointer;
  transition: background-color 0.15s, border-color 0.15s, color 0.15s;
}
.btn-icon:hover { background: var(--border); color: var(--text1); }
.btn-icon:active { background: var(--bg3); }
.btn-dismiss { margin-top: var(--s2); }
.btn-remove {
  width: 32px;
  height: 32px;
  background: transparent;
  border: 1px solid transparent;
  color: var(--text3);
  font-size: var(--fs-sm);
  border-radius: var(--r-sm);
  padding: 0;
  flex-shrink: 0;
  align-self: flex-start;
  display: inline-flex;
  align-items: center;
  justify-content: center;
  cursor: pointer;
  transition: background-color 0.15s, border-color 0.15s, color 0.15s;
}
.btn-remove:hover { color: var(--red); background: var(--red-wash); }
.btn-remove:active { filter: brightness(0.9); }
.btn:disabled, .btn-primary:disabled, .btn-build:disabled, .btn-publish:disabled {
  opacity: 0.45;
  cursor: not-allowed;
}
.btn:disabled:active { background: var(--bg2); }
.btn-primary:disabled:active { background: var(--blue-bg); filter: none; }

/* Icons and spinner */
.icon {
  width: 15px;
  height: 15px;
  flex-shrink: 0;
  fill: none;
  stroke: currentColor;
  stroke-width: 1.75;
  stroke-linecap: round;
  stroke-linejoin: round;
}
.icon-fill { fill: currentColor; stroke: none; }
.spinner {
  display: inline-block;
  width: 14px;
  height: 14px;
  border-radius: 999px;
  border: 2px solid var(--border);
  border-top-color: var(--text1);
  animation: spin 0.7s linear infinite;
  flex-shrink: 0;
}
.spinner-dark { border-top-color: var(--text2); }
@keyframes spin { to { transform: rotate(360deg); } }
@keyframes pulse { 50% { opacity: 0.35; } }

/* Text fields */
.text-input {
  width: 100%;
  background: var(--bg0);
  border: 1px solid var(--border);
  border-radius: var(--r-sm);
  padding: var(--s2) var(--s3);
  color: var(--text1);
  font-size: var(--fs-body);
  min-height: 36px;
  outline: none;
  transition: border-color 0.15s, background-color 0.15s;
}
.text-input:focus { border-color: var(--blue-bg); }
.text-input:focus-visible { outline: 2px solid var(--focus); outline-offset: 1px; }
.text-input::placeholder { color: var(--text4); opacity: 1; }
.small-input { padding: var(--s1) var(--s2); font-size: var(--fs-sm); min-height: 32px; }
.theme-textarea { min-height: 76px; line-height: 1.5; resize: vertical; padding: var(--s3); }

/* Cards and hints */
.card {
  background: var(--bg1);
  border: 1px solid var(--border);
  border-radius: var(--r-lg);
  padding: var(--s5);
  margin-bottom: var(--s6);
}
.card-hint { margin-top: 0; margin-bottom: var(--s4); }
.hint { color: var(--text3); font-size: var(--fs-sm); margin: var(--s2) 0 0; line-height: 1.5; }
.card-hint.hint { margin: 0 0 var(--s4); }
.error-card { border-color: var(--red-bg); background: var(--red-dark); }
.error-card p {
  display: flex;
  flex-direction: row;
  gap: var(--s2);
  color: var(--red);
  font-size: var(--fs-body);
  margin: 0 0 var(--s1);
}
.notice-card {
  display: flex;
  flex-direction: row;
  justify-content: space-between;
  align-items: center;
  gap: var(--s3);
  padding: var(--s3) var(--s4);
  margin-bottom: var(--s5);
  border-color: var(--yellow);
}
.notice-card p {
  display: flex;
  flex-direction: row;
  gap: var(--s2);
  color: var(--yellow);
  font-size: var(--fs-sm);
  margin: 0;
}

/* Status line */
.publish-status-row { display: flex; flex-direction: row; gap: var(--s2); align-items: center; }
.publish-status {
  display: inline-flex;
  flex-direction: row;
  align-items: center;
  gap: var(--s2);
  font-size: var(--fs-sm);
  font-weight: 500;
}

/* Check list */
.check-list {
  list-style: none;
  margin: 0 0 var(--s3);
  padding: 0;
  display: flex;
  flex-direction: column;
  gap: var(--s2);
}
.check-row {
  display: flex;
  flex-direction: row;
  align-items: center;
  gap: var(--s3);
  padding: var(--s2) var(--s3);
  border: 1px solid var(--border2);
  border-radius: var(--r-sm);
  background: var(--bg0);
}
.check-mark { display: inline-flex; flex-shrink: 0; }
.check-text { display: flex; flex-direction: column; gap: 2px; flex: 1 1 auto; min-width: 0; }
.check-head {
  display: flex;
  flex-direction: row;
  align-items: baseline;
  justify-content: space-between;
  gap: var(--s2);
}
.check-label { font-size: var(--fs-sm); font-weight: 600; color: var(--text1); }
.check-detail { font-size: var(--fs-xs); color: var(--text3); word-break: break-all; }
.check-fix {
  background: none;
  border: none;
  padding: 0;
  color: var(--blue);
  font-size: var(--fs-xs);
  font-weight: 600;
  cursor: pointer;
  white-space: nowrap;
}
.check-fix:hover { text-decoration: underline; }
.check-fix:disabled { opacity: 0.5; cursor: default; }
.conn-test {
  display: flex;
  flex-direction: row;
  flex-wrap: wrap;
  gap: var(--s3);
  margin-bottom: var(--s3);
}
.conn-test .publish-status { word-break: break-all; }

/* Badges, empty states, toggles */
.tab-badge {
  border-radius: 999px;
  background: var(--bg2);
  color: var(--text2);
  font-size: var(--fs-xs);
  font-weight: 600;
  padding: 1px var(--s2);
}
.tab-done { display: inline-flex; color: var(--green); }
.tab-done .icon { width: 13px; height: 13px; stroke-width: 2.5; }
.output-empty {
  color: var(--text4);
  font-size: var(--fs-sm);
  text-align: center;
  padding: var(--s5) 0;
  margin: 0;
}
.toggle-row {
  display: flex;
  flex-direction: row;
  align-items: center;
  gap: var(--s2);
  margin-top: var(--s2);
  font-size: var(--fs-sm);
  color: var(--text2);
  cursor: pointer;
}
.toggle-row input[type="checkbox"] { width: 16px; height: 16px; accent-color: var(--blue-bg); }
.inline-form {
  margin: var(--s2) 0 var(--s4);
  padding: var(--s3) var(--s4);
  border: 1px dashed var(--border);
  border-radius: var(--r-md);
  background: var(--bg0);
}
.inline-form > summary { cursor: pointer; font-size: var(--fs-sm); font-weight: 600; color: var(--blue); }
.inline-form[open] > summary { margin-bottom: var(--s3); }
.inline-form .build-config-grid { margin: var(--s3) 0; }

/* Form grids */
.build-config-grid {
  display: grid;
  grid-template-columns: repeat(auto-fit, minmax(200px, 1fr));
  row-gap: var(--s5);
  column-gap: var(--s4);
  align-items: start;
}
.build-config-field { display: flex; flex-direction: column; gap: var(--s2); min-width: 0; }
.build-config-label { color: var(--text1); font-size: var(--fs-xs); font-weight: 700; letter-spacing: 0.02em; }
.lost-steps {
  margin: var(--s2) 0 0;
  padding-left: var(--s5);
  font-size: var(--fs-sm);
  color: var(--text2);
  line-height: 1.6;
}
.lost-steps li { margin-bottom: var(--s2); }
.lost-steps code {
  font-size: var(--fs-xs);
  background: var(--bg2);
  padding: 0 var(--s1);
  border-radius: var(--r-sm);
}

/* App step */
.platform-hint { margin-top: var(--s3); }
.logo-upload-row {
  display: flex;
  flex-direction: row;
  flex-wrap: wrap;
  gap: var(--s3);
  align-items: center;
}
.logo-preview {
  display: flex;
  flex-direction: row;
  align-items: center;
  gap: var(--s3);
  background: var(--bg0);
  border: 1px solid var(--border);
  border-radius: var(--r-md);
  padding: var(--s2) var(--s3);
  flex: 1 1 auto;
  min-width: 260px;
}
.logo-thumb {
  width: 44px;
  height: 44px;
  object-fit: contain;
  border-radius: var(--r-sm);
  border: 1px solid var(--border);
  background: var(--bg1);
  flex-shrink: 0;
}
.logo-info {
  display: flex;
  flex-direction: row;
  align-items: center;
  gap: var(--s2);
  flex: 1 1 auto;
  min-width: 0;
}
.logo-path {
  color: var(--text3);
  font-size: var(--fs-xs);
  flex: 1 1 auto;
  min-width: 0;
  white-space: nowrap;
  overflow: hidden;
  text-overflow: ellipsis;
}

/* Version step */
.number-row {
  display: flex;
  flex-direction: row;
  flex-wrap: wrap;
  gap: var(--s2);
  align-items: center;
}

/* Build step */
.platform-cards, .style-cards {
  display: grid;
  grid-template-columns: repeat(auto-fit, minmax(280px, 1fr));
  gap: var(--s5);
  margin-bottom: var(--s6);
}
.platform-cards .card, .style-cards .card { margin-bottom: 0; }
.platform-card { display: flex; flex-direction: column; gap: var(--s3); }
.platform-card h2 {
  display: flex;
  flex-direction: row;
  align-items: center;
  gap: var(--s2);
  font-size: var(--fs-lead);
  margin-bottom: var(--s1);
}
.platform-card .settings-field { margin-bottom: var(--s2); }
.platform-card .btn-publish, .platform-card .btn-build:last-child { margin-top: auto; }
.build-ios-title { color: var(--blue); }
.build-android-title { color: var(--green); }
.btn-build {
  width: 100%;
  padding: var(--s2) var(--s4);
  font-size: var(--fs-sm);
  min-height: 40px;
  border-radius: var(--r-sm);
  display: flex;
  flex-direction: row;
  align-items: center;
  justify-content: center;
  gap: var(--s2);
  border: 1px solid transparent;
  cursor: pointer;
  transition: background-color 0.15s, border-color 0.15s, color 0.15s;
}
.btn-build-ios { background: var(--blue-dark); border-color: var(--blue-bg); color: var(--blue); }
.btn-build-ios:hover { background: var(--blue-hover); border-color: var(--blue-hover); color: var(--on-accent); }
.btn-build-ios:active { filter: brightness(0.92); }
.btn-build-android {
  background: var(--android-bg);
  border-color: var(--android-border);
  color: var(--android-text);
}
.btn-build-android:hover { background: var(--android-hover); }
.btn-build-android:active { filter: brightness(0.92); }
.btn-build-android-secondary {
  background: var(--bg2);
  border-color: var(--android-border);
  color: var(--android-text);
}
.btn-build-android-secondary:hover { background: var(--android-bg); }
.btn-build-android-secondary:active { filter: brightness(0.92); }
.build-status-card {
  display: flex;
  flex-direction: row;
  justify-content: space-between;
  align-items: center;
  gap: var(--s3);
  padding: var(--s3) var(--s4);
  margin-bottom: var(--s5);
}
.build-status-card .publish-status-row { min-width: 0; }
.artifact-line {
  display: flex;
  flex-direction: row;
  align-items: center;
  gap: var(--s2);
  margin: 0;
  font-size: var(--fs-sm);
  color: var(--green);
  word-break: break-all;
}
.next-build {
  display: flex;
  flex-direction: row;
  justify-content: space-between;
  align-items: center;
  gap: var(--s2);
  font-size: var(--fs-sm);
  color: var(--text2);
}
.build-checks > summary {
  cursor: pointer;
  font-size: var(--fs-sm);
  color: var(--text3);
  margin: var(--s1) 0 var(--s2);
}
.doctor { padding: var(--s3) var(--s4); margin-bottom: var(--s5); }
.doctor > summary { cursor: pointer; list-style: none; }
.doctor > summary::-webkit-details-marker { display: none; }
.doctor[open] > summary { margin-bottom: var(--s3); }
.install-option {
  display: flex;
  flex-direction: row;
  justify-content: space-between;
  align-items: flex-start;
  gap: var(--s3);
  padding: var(--s2) 0;
  border-bottom: 1px solid var(--border2);
}
.install-option:last-of-type { border-bottom: none; }
.install-actions { display: flex; flex-direction: row; gap: var(--s2); flex-shrink: 0; }
.install-command {
  display: inline-block;
  margin-top: var(--s1);
  font-size: var(--fs-xs);
  background: var(--bg2);
  padding: 2px var(--s2);
  border-radius: var(--r-sm);
  word-break: break-all;
}
.install-log {
  max-height: 180px;
  margin: var(--s2) 0;
  padding: var(--s2);
  background: var(--surface-log);
  border-radius: var(--r-sm);
}

/* Languages and Store text steps */
.card-screenshots { padding: var(--s5) 0 0; overflow: visible; }
.card-screenshots > h2, .card-screenshots > .card-hint { padding: 0 var(--s5); }
.card-screenshots .source-list { padding: var(--s2) var(--s5) var(--s4); margin-top: 0; }
.lang-tab-bar {
  display: flex;
  flex-direction: row;
  flex-wrap: wrap;
  align-items: stretch;
  border-bottom: 1px solid var(--border);
  padding: 0 var(--s1);
  background: var(--bg1);
  overflow: visible;
}
.lang-tab {
  display: flex;
  flex-direction: row;
  align-items: center;
  gap: var(--s1);
  padding: var(--s2) var(--s3);
  font-size: var(--fs-sm);
  color: var(--text3);
  cursor: pointer;
  border-bottom: 2px solid transparent;
  margin-bottom: -1px;
  min-height: 40px;
  white-space: nowrap;
  user-select: none;
  transition: color 0.15s, border-color 0.15s;
}
.lang-tab:hover { color: var(--text1); }
.lang-tab-name { pointer-events: none; }
.lang-tab-remove {
  width: 24px;
  height: 24px;
  background: transparent;
  border: none;
  padding: 0;
  color: var(--text4);
  line-height: 1;
  border-radius: var(--r-sm);
  flex-shrink: 0;
  display: inline-flex;
  align-items: center;
  justify-content: center;
  cursor: pointer;
  transition: background-color 0.15s, color 0.15s;
}
.lang-tab-remove:hover { color: var(--red); background: var(--red-wash); }
.lang-tab-add-wrapper {
  position: relative;
  display: flex;
  flex-direction: row;
  align-items: center;
  padding: 0 var(--s2);
}
.lang-tab-add {
  width: 32px;
  height: 32px;
  background: transparent;
  border: 1px solid transparent;
  color: var(--text3);
  line-height: 1;
  border-radius: var(--r-sm);
  display: inline-flex;
  align-items: center;
  justify-content: center;
  cursor: pointer;
  transition: background-color 0.15s, border-color 0.15s, color 0.15s;
}
.lang-tab-add:hover, .lang-tab-add-open {
  color: var(--text1);
  background: var(--bg2);
  border-color: var(--border);
}
.lang-picker-backdrop { position: fixed; inset: 0; z-index: 9998; background: transparent; cursor: default; }
.lang-picker-dropdown {
  position: absolute;
  top: calc(100% + var(--s1));
  left: 0;
  z-index: 9999;
  background: var(--bg1);
  border: 1px solid var(--border);
  border-radius: var(--r-md);
  padding: var(--s1);
  min-width: 210px;
  max-height: 280px;
  overflow-y: auto;
  overscroll-behavior: contain;
  box-shadow: var(--shadow-md);
}
.lang-picker-item {
  width: 100%;
  display: flex;
  flex-direction: row;
  justify-content: space-between;
  align-items: center;
  gap: var(--s3);
  background: transparent;
  border: none;
  border-radius: var(--r-sm);
  padding: var(--s2) var(--s3);
  min-height: 34px;
  text-align: left;
  cursor: pointer;
  transition: background-color 0.15s;
}
.lang-picker-item:hover { background: var(--bg3); }
.lang-picker-item:active { background: var(--bg2); }
.lang-picker-name { color: var(--text1); font-size: var(--fs-sm); }
.lang-picker-code { color: var(--text4); font-size: var(--fs-xs); }
.lang-picker-empty {
  color: var(--text4);
  font-size: var(--fs-sm);
  text-align: center;
  padding: var(--s3) 0;
  margin: 0;
}
.lang-tab-bar-right {
  display: flex;
  flex-direction: row;
  align-items: center;
  margin-left: auto;
  padding: 0 var(--s4);
  flex-shrink: 0;
}
.lang-tab-bar-right-inner { display: flex; flex-direction: column; align-items: flex-end; gap: var(--s1); }
.lang-tab-images-row { display: flex; flex-direction: row; align-items: center; gap: var(--s3); }
.lang-tab-images-hint { color: var(--text3); font-size: var(--fs-xs); margin: 0; white-space: nowrap; }
.source-list { margin-top: var(--s3); }
.source-item {
  display: flex;
  flex-direction: row;
  align-items: flex-start;
  gap: var(--s3);
  padding: var(--s3) 0;
  border-bottom: 1px solid var(--border2);
}
.source-item:last-child { border-bottom: none; }
.source-thumb {
  width: 54px;
  height: 96px;
  object-fit: contain;
  border-radius: var(--r-sm);
  border: 1px solid var(--border);
  background: var(--bg0);
  flex-shrink: 0;
}
.source-item-right { display: flex; flex-direction: column; gap: var(--s2); flex: 1 1 auto; min-width: 0; }
.source-info { display: flex; flex-direction: row; align-items: center; gap: var(--s2); min-width: 0; }
.source-index { color: var(--text4); font-size: var(--fs-xs); flex-shrink: 0; min-width: 18px; }
.source-path {
  color: var(--text3);
  font-size: var(--fs-xs);
  flex: 1 1 auto;
  min-width: 0;
  white-space: nowrap;
  overflow: hidden;
  text-overflow: ellipsis;
}
.manual-inputs { display: flex; flex-direction: column; gap: var(--s2); }
.source-empty {
  color: var(--text4);
  font-size: var(--fs-sm);
  padding: var(--s5);
  margin: 0;
  text-align: center;
}
.meta-body { padding: var(--s4) var(--s5) var(--s2); }
.meta-body textarea { resize: vertical; line-height: 1.5; }
.field-head {
  display: flex;
  flex-direction: row;
  align-items: baseline;
  justify-content: space-between;
  gap: var(--s2);
}
.char-count { font-size: var(--fs-xs); color: var(--text4); }

/* Screenshots step */
.generate-row { display: flex; flex-direction: row; gap: var(--s3); margin-bottom: var(--s6); }
.btn-generate {
  flex: 1 1 0;
  padding: var(--s3) var(--s5);
  font-size: var(--fs-lead);
  min-height: 46px;
  border-radius: var(--r-md);
}
.btn-manual { background: var(--bg3); border-color: var(--border); color: var(--text1); }
.btn-manual:hover { background: var(--bg2); }
.btn-manual:active { background: var(--bg3); }
.btn-manual:disabled:active { background: var(--bg3); }
.color-inputs { display: flex; flex-direction: row; flex-wrap: wrap; gap: var(--s5); }
.color-field { display: flex; flex-direction: column; gap: var(--s2); }
.color-field label { color: var(--text3); font-size: var(--fs-xs); letter-spacing: 0.02em; }
.color-picker-row { display: flex; flex-direction: row; align-items: center; gap: var(--s2); }
.color-picker-row input[type="color"] {
  width: 40px;
  height: 34px;
  border: 1px solid var(--border);
  border-radius: var(--r-sm);
  background: transparent;
  padding: 2px;
  cursor: pointer;
}
.hex-input {
  width: 88px;
  background: var(--bg0);
  border: 1px solid var(--border);
  border-radius: var(--r-sm);
  color: var(--text1);
  font-size: var(--fs-sm);
  padding: var(--s1) var(--s2);
  min-height: 34px;
  outline: none;
  transition: border-color 0.15s, background-color 0.15s;
}
.hex-input:focus { border-color: var(--blue-bg); }
.hex-input::placeholder { color: var(--text4); opacity: 1; }
.theme-history { margin-top: var(--s4); }
.theme-history-label {
  color: var(--text3);
  font-size: var(--fs-xs);
  letter-spacing: 0.02em;
  margin-bottom: var(--s2);
}
.theme-chips { display: flex; flex-direction: row; flex-wrap: wrap; gap: var(--s2); }
.theme-chip {
  background: var(--bg0);
  color: var(--text2);
  font-size: var(--fs-sm);
  border: 1px solid var(--border);
  border-radius: var(--r-sm);
  padding: var(--s1) var(--s3);
  min-height: 30px;
  max-width: 100%;
  white-space: nowrap;
  overflow: hidden;
  text-overflow: ellipsis;
  text-align: left;
  cursor: pointer;
  transition: background-color 0.15s, border-color 0.15s, color 0.15s;
}
.theme-chip:hover { background: var(--bg3); color: var(--text1); border-color: var(--blue-bg); }
.theme-chip:active { background: var(--bg2); }
.export-settings-card input[type="checkbox"], .export-target-row input[type="checkbox"] {
  width: 16px;
  height: 16px;
  accent-color: var(--blue-bg);
  cursor: pointer;
  flex-shrink: 0;
}
.export-settings-grid {
  display: flex;
  flex-direction: row;
  flex-wrap: wrap;
  gap: var(--s5);
  align-items: flex-start;
}
.export-section { display: flex; flex-direction: column; gap: var(--s2); min-width: 170px; flex: 1 1 auto; }
.export-section + .export-section { padding-left: var(--s5); border-left: 1px solid var(--border2); }
.export-section-label {
  color: var(--text1);
  font-size: var(--fs-xs);
  font-weight: 700;
  letter-spacing: 0.02em;
  margin-bottom: var(--s1);
}
.export-platform-header {
  display: flex;
  flex-direction: row;
  align-items: center;
  gap: var(--s2);
  margin-bottom: var(--s1);
}
.export-platform-label {
  display: flex;
  flex-direction: row;
  align-items: center;
  gap: var(--s2);
  font-size: var(--fs-body);
  font-weight: 600;
  cursor: pointer;
}
.export-ios-label { color: var(--blue); }
.export-android-label { color: var(--green); }
.export-targets {
  display: flex;
  flex-direction: column;
  gap: var(--s1);
  padding-left: var(--s2);
  border-left: 2px solid var(--border);
}
.export-target-row { display: flex; flex-direction: row; align-items: center; gap: var(--s2); min-height: 28px; }
.export-target-label {
  display: flex;
  flex-direction: row;
  align-items: baseline;
  gap: var(--s2);
  cursor: pointer;
}
.export-target-name { color: var(--text1); font-size: var(--fs-sm); }
.export-target-dim { color: var(--text4); font-size: var(--fs-xs); }
.preview-grid { display: flex; flex-direction: row; flex-wrap: wrap; gap: var(--s4); }
.preview-item { flex: 1 1 140px; min-width: 140px; max-width: 240px; }
.preview-label { color: var(--text3); font-size: var(--fs-xs); margin-bottom: var(--s1); }
.preview-img {
  max-width: 100%;
  max-height: 300px;
  border-radius: var(--r-sm);
  border: 1px solid var(--border);
}
.output-row {
  display: flex;
  flex-direction: row;
  align-items: flex-start;
  gap: var(--s3);
  padding: var(--s1) 0;
  border-bottom: 1px solid var(--border2);
}
.output-row:last-child { border-bottom: none; }
.output-label {
  color: var(--blue);
  font-size: var(--fs-sm);
  font-weight: 500;
  min-width: 200px;
  flex-shrink: 0;
}
.output-path { color: var(--text3); font-size: var(--fs-xs); word-break: break-all; }
.saved-files { margin-top: var(--s4); }
.saved-files > summary {
  cursor: pointer;
  color: var(--text3);
  font-size: var(--fs-sm);
  margin-bottom: var(--s2);
}

/* Submit step */
.btn-publish {
  background: var(--violet-bg);
  border-color: var(--violet-bg);
  color: var(--on-accent);
  border-radius: var(--r-md);
  padding: var(--s3) var(--s5);
  font-size: var(--fs-lead);
  min-height: 44px;
  display: flex;
  flex-direction: row;
  align-items: center;
  justify-content: center;
  gap: var(--s2);
  width: 100%;
}
.btn-publish:hover { background: var(--violet-hover); border-color: var(--violet-hover); }
.btn-publish:active { background: var(--violet-bg); filter: brightness(0.92); }
.btn-publish-android { background: var(--green-bg); border-color: var(--green-bg); }
.btn-publish-android:hover {
  background: var(--green-bg);
  border-color: var(--green-bg);
  filter: brightness(1.12);
}
.btn-publish-android:active {
  background: var(--green-bg);
  border-color: var(--green-bg);
  filter: brightness(0.92);
}
.btn-publish:disabled:active { background: var(--violet-bg); filter: none; }
.btn-publish-android:disabled:active { background: var(--green-bg); }
.release-stage {
  display: flex;
  flex-direction: column;
  gap: var(--s2);
  padding-top: var(--s4);
  border-top: 1px solid var(--border2);
}
.release-stage h3 { margin: 0; font-size: var(--fs-body); font-weight: 700; color: var(--text1); }
.stage-btn { justify-content: center; min-height: 40px; }
.release-options { display: grid; grid-template-columns: 3fr 2fr; gap: var(--s2); }
.history { width: 100%; border-collapse: collapse; font-size: var(--fs-sm); }
.history th {
  text-align: left;
  font-size: var(--fs-xs);
  font-weight: 700;
  color: var(--text4);
  padding: var(--s1) var(--s2) var(--s2);
  border-bottom: 1px solid var(--border);
}
.history td {
  padding: var(--s2);
  color: var(--text2);
  border-bottom: 1px solid var(--border2);
  vertical-align: top;
}
.history tr:last-child td { border-bottom: none; }
.history td:first-child { color: var(--text3); white-space: nowrap; }

/* State classes */
.ws-step-active, .ws-step-active:hover {
  background: var(--blue-dark);
  border-color: var(--blue-bg);
  color: var(--text1);
  font-weight: 600;
}
.mark-run { border-color: var(--blue); }
.mark-attn { border-color: var(--yellow); color: var(--yellow); }
.mark-done { background: var(--green-bg); border-color: var(--green-bg); color: var(--on-accent); }
.platform-btn-active {
  background: var(--blue-dark);
  border-color: var(--blue-bg);
  color: var(--blue);
  font-weight: 600;
}
.lang-tab-active { color: var(--text1); border-bottom-color: var(--blue-bg); font-weight: 600; }
.drawer-chip-active { border-color: var(--blue-bg); background: var(--blue-dark); color: var(--text1); }
.dot-run { background: var(--blue); animation: pulse 1.2s ease-in-out infinite; }
.dot-ok { background: var(--green); }
.dot-err { background: var(--red); }
.check-ok .check-mark { color: var(--green); }
.check-bad .check-mark { color: var(--yellow); }
.publish-idle { color: var(--text3); }
.publish-running { color: var(--blue); }
.publish-success { color: var(--green); }
.publish-error { color: var(--red); }
.log-success { color: var(--green) !important; }
.log-warn { color: var(--yellow) !important; }
.log-error { color: var(--red) !important; }
.input-invalid, .input-invalid:focus { border-color: var(--red-bg); }
.hint-error { color: var(--red); }
.char-over { color: var(--red); font-weight: 700; }
.tab-badge-empty { color: var(--text4); }
.artifact-none { color: var(--text4); }
.build-checks[open] > summary { color: var(--text2); }

/* Narrower windows */
@media (max-width: 900px) {
  .export-settings-grid { flex-direction: column; gap: var(--s5); }
  .export-section + .export-section {
    padding-left: 0;
    border-left: none;
    padding-top: var(--s5);
    border-top: 1px solid var(--border2);
  }
  .lang-tab-bar-right { margin-left: 0; width: 100%; padding: var(--s2) var(--s4) var(--s3); }
  .lang-tab-bar-right-inner { align-items: flex-start; width: 100%; min-width: 0; }
  .lang-tab-images-hint { white-space: normal; }
}
@media (max-width: 760px) {
  .ws { grid-template-columns: 1fr; }
  .ws-side,
  .update-banner ~ .ws .ws-side {
    position: static;
    height: auto;
    border-right: none;
    border-bottom: 1px solid var(--border);
    padding: var(--s3) var(--s4);
    gap: var(--s3);
  }
  .ws-side-head { padding-bottom: var(--s3); padding-right: var(--s7); }
  .ws-nav { flex-direction: row; overflow-x: auto; gap: var(--s1); }
  .ws-group-label { display: none; }
  .ws-step { width: auto; flex-shrink: 0; }
  .ws-side-foot { display: none; }
  .ws-content { padding: var(--s5) var(--s4) var(--s6); }
  .step-head { padding-right: 0; }
  .step-head h1 { font-size: var(--fs-h1); }
  .drawer-chip-text { display: none; }
}
@media (max-width: 640px) {
  .build-config-grid { grid-template-columns: 1fr; }
  .build-status-card, .notice-card { flex-direction: column; align-items: stretch; }
  .generate-row, .picker-actions { flex-direction: column; }
  .card { padding: var(--s4); border-radius: var(--r-md); }
  .card-screenshots { padding: var(--s4) 0 0; }
  .card-screenshots > h2, .card-screenshots > .card-hint { padding: 0 var(--s4); }
  .card-screenshots .source-list { padding: var(--s2) var(--s4) var(--s3); }
  .settings-popup, .settings-popup-wide {
    width: auto;
    max-width: none;
    left: var(--s3);
    right: var(--s3);
    transform: translateY(-50%);
    padding: var(--s5);
  }
  .settings-header {
    top: calc(-1 * var(--s5));
    margin-top: calc(-1 * var(--s5));
    padding-top: var(--s5);
  }
}

/* Touch pointers */
@media (pointer: coarse) {
  .btn, .btn-sm, .platform-btn, .picker-open-btn, .theme-chip { min-height: 44px; }
  .btn-icon, .btn-remove, .lang-tab-add, .btn-theme { width: 44px; height: 44px; min-height: 44px; }
  .lang-tab-remove { width: 36px; height: 36px; }
  .lang-tab { min-height: 48px; }
  .lang-picker-item, .ws-step { min-height: 44px; }
  .drawer-chip { min-height: 40px; }
  .export-settings-card input[type="checkbox"], .export-target-row input[type="checkbox"] {
    width: 20px;
    height: 20px;
  }
  .export-target-row { min-height: 36px; }
}

/* Icon sizes inside their holders, at every width */
.lang-tab-remove .icon { width: 13px; height: 13px; stroke-width: 2.5; }
.btn-remove .icon, .update-banner-dismiss .icon { width: 14px; height: 14px; }
.btn-generate .icon, .btn-publish .icon { width: 17px; height: 17px; }
)css";

}  // namespace

// Returns a view straight into the string literal, so nothing is allocated or copied and a caller
// may keep the view for the whole run and read it from any thread. The length is measured at
// compile time and stops at the first NUL, so the sheet must not contain one. Nor may its text
// contain the closing sequence of the raw literal, a parenthesis followed by css and a double
// quote, which would end the string early. The CSS is not checked by the compiler: a mistyped rule
// still builds and is simply dropped by the browser.
std::string_view style_sheet() {
  // Before moving rules in the sheet, weigh specificity as well as order. The update banner's
  // selector for .ws-side has three classes and sets top 44px and height 100vh minus 44px; the
  // 760px query repeats that selector because .ws-side alone, one class, would lose and keep the
  // fixed height. Some lengths are tied together: .settings-popup pads by --s6, 32px, and its
  // sticky header cancels this with a top and margin of -32px. Below 640px the padding becomes
  // --s5, 24px, so the header's offsets change to -24px with it.
  return kSheet;
}

}  // namespace bq::ui
