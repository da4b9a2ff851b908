// Every view as a user meets it: at the two window sizes, in both themes and
// both languages. Each combination is photographed into the shots folder to
// be looked at; what a machine can judge is checked here: every text reads at
// 4.5:1 or more against its computed background, no text is cut by its box,
// nothing spills out of the window sideways, the labels of a tool bar row
// stand on one line, whether they sit over a text field or a select, and no
// scrolling box lets the window's overlay bar lie over its content.
import { describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { useApp } from '../lib/suite.js';
import {
  allowScreenshots,
  appearanceIs,
  checkedShot,
  chooseLocale,
  chooseTheme,
  openView,
  pinSystemAppearance,
  resizeWindow,
} from '../lib/ui.js';

allowScreenshots();
pinSystemAppearance();

const sizes = [{ width: 1400, height: 900 }, { width: 960, height: 600 }];
const views = ['/', '/probe', '/ping', '/topology', '/traffic', '/traceroute', '/dns', '/snmp', '/wol', '/http', '/bandwidth', '/settings'];
const minContrast = 4.5;
// Labels of one row whose tops differ by more than this stand out of line.
const labelSlackPx = 2;
// How wide the window's overlay scroll bar is drawn over a box's right edge.
const overlayBarPx = 8;

/** Labels of form rows whose captions stand out of line with their neighbours in the row. */
function misalignedLabels(browser) {
  return browser.execute((slack) => {
    const out = [];
    for (const form of document.querySelectorAll('main form, main .toolbar')) {
      const captions = [...form.querySelectorAll(':scope > label > span:first-child, :scope > * > label > span:first-child')]
        .filter((span) => span.getBoundingClientRect().height > 0);
      const rows = new Map();
      for (const span of captions) {
        const field = span.parentElement.getBoundingClientRect();
        const key = Math.round(field.bottom);  // fields of one row end on one line
        rows.set(key, [...(rows.get(key) ?? []), span]);
      }
      for (const row of rows.values()) {
        const tops = row.map((span) => span.getBoundingClientRect().top);
        if (Math.max(...tops) - Math.min(...tops) > slack) {
          out.push(row.map((span, i) => `${span.textContent.trim()}@${Math.round(tops[i])}`).join(' '));
        }
      }
    }
    return out;
  }, labelSlackPx);
}

/** Texts cut by their own box, and whether the page spills out sideways. */
function clipped(browser) {
  return browser.execute(() => {
    const cut = [];
    for (const element of document.querySelectorAll('main *')) {
      const own = [...element.childNodes].some((node) => node.nodeType === Node.TEXT_NODE && node.textContent.trim());
      if (!own) continue;
      const style = getComputedStyle(element);
      if (style.textOverflow === 'ellipsis' || element.closest('table, pre, .notes, [title]')) continue;
      if (style.overflow === 'visible' && style.overflowX === 'visible') continue;
      if (element.scrollWidth > element.clientWidth + 1 && element.clientWidth > 0) cut.push(element.textContent.trim().slice(0, 30));
    }
    const root = document.documentElement;
    return { cut, spills: root.scrollWidth > root.clientWidth };
  });
}

/**
 * Scrolling boxes whose bar takes no room of its own (the window's overlay
 * bar) while their content reaches under it: the bar hides the content's
 * right edge and takes the clicks meant for it.
 */
function overlaidScrollbars(browser) {
  return browser.execute((barPx) => {
    const out = [];
    for (const box of document.querySelectorAll('main *')) {
      const style = getComputedStyle(box);
      if (!['auto', 'scroll'].includes(style.overflowY) || box.scrollHeight <= box.clientHeight + 1) continue;
      const borders = parseFloat(style.borderLeftWidth) + parseFloat(style.borderRightWidth);
      if (box.offsetWidth - box.clientWidth - borders >= 1) continue;  // a bar with room of its own
      const inner = box.getBoundingClientRect().right - parseFloat(style.borderRightWidth);
      const reach = Math.max(...[...box.children].map((child) => child.getBoundingClientRect().right));
      if (inner - reach < barPx) out.push(`${box.tagName.toLowerCase()}.${[...box.classList].join('.')}`);
    }
    return out;
  }, overlayBarPx);
}

describe('every view at both sizes, themes and languages', () => {
  const app = useApp();

  for (const size of sizes) {
    it(`reads and fits at ${size.width}×${size.height}`, async (t) => {
      const { browser } = app;
      await resizeWindow(browser, size);
      const faults = [];
      for (const locale of ['en-US', 'zh-CN']) {
        await chooseLocale(browser, locale);
        await appearanceIs(browser, { lang: locale });
        for (const theme of ['light', 'dark']) {
          await chooseTheme(browser, theme);
          await appearanceIs(browser, { theme });
          for (const view of views) {
            await openView(browser, view);
            const name = `look-${view === '/' ? 'home' : view.slice(1)}-${size.width}x${size.height}-${theme}-${locale}`;
            const { contrast } = await checkedShot(browser, name);
            const low = contrast.worst.filter(({ ratio }) => ratio < minContrast);
            if (low.length > 0) faults.push(`${name}: low contrast ${JSON.stringify(low)}`);
            const labels = await misalignedLabels(browser);
            if (labels.length > 0) faults.push(`${name}: labels out of line: ${labels.join(' | ')}`);
            const { cut, spills } = await clipped(browser);
            if (cut.length > 0) faults.push(`${name}: cut texts ${JSON.stringify(cut)}`);
            if (spills) faults.push(`${name}: the page spills out of the window sideways`);
            const overlaid = await overlaidScrollbars(browser);
            if (overlaid.length > 0) faults.push(`${name}: the overlay scroll bar lies over the content of ${overlaid.join(', ')}`);
          }
        }
      }
      t.diagnostic(`${views.length * 4} views looked at`);
      await chooseTheme(browser, 'light');
      await chooseLocale(browser, 'en-US');
      assert.deepEqual(faults, []);
    });
  }
});
