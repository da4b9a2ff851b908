// Driving the front end the way a user does (clicks and typing through
// WebDriver), and reading back what the window shows: theme, language,
// screenshots, text contrast.
import assert from 'node:assert/strict';
import { mkdirSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { inflateSync } from 'node:zlib';
import { invoke, waitFor } from './app.js';

/** Where screenshots go; nothing there is kept by the tests. */
export const shotsDir = process.env.QUORVEL_SHOTS_DIR ?? '/tmp/quorvel-shots';
const screenshotTimeoutMs = 15_000;
const uiTimeoutMs = 10_000;
const firstFrameLimitMs = 5000;
const menuItemWaitMs = 3000;  // for a menu item to show once its menu is open
const menuOpenAttempts = 3;   // times the "More" menu is opened before giving up

/**
 * Screenshots need WebKit's DMA-BUF renderer: with it turned off (as the
 * program does by itself without a GPU, and so under Xvfb) the driver's
 * screenshot command never answers. "0" is a choice the program keeps.
 * That renderer's GL keeps a shader cache in the test home, which its
 * processes may still be writing while the home is removed, so the cache is
 * off. Call before startApp in a spec that takes screenshots; each spec file
 * runs in its own process, so the others keep the runner's setting.
 */
export function allowScreenshots() {
  process.env.WEBKIT_DISABLE_DMABUF_RENDERER = '0';
  process.env.MESA_SHADER_CACHE_DISABLE = 'true';
}

/**
 * The program follows the system's language and colour scheme until the
 * user chooses: make the system English and light for the programs this
 * process starts, whatever the caller's shell says. Call before startApp.
 */
export function pinSystemAppearance() {
  process.env.LANG = 'C.UTF-8';
  for (const name of ['LANGUAGE', 'LC_ALL', 'LC_MESSAGES', 'GTK_THEME']) delete process.env[name];
}

/** Waits until the shell reports the window shown (or, given false, hidden); answers true. */
export async function windowVisible(browser, visible = true) {
  return waitFor(async () => {
    const answer = await invoke(browser, 'plugin:window|is_visible');
    return answer.ok && answer.value === visible;
  }, { what: `the window to be ${visible ? 'shown' : 'hidden'}` });
}

/** Waits until the shell reports the window shown. */
export async function windowShown(browser) {
  await windowVisible(browser, true);
}

/** Clicks the element of `selector` once it is there and enabled. */
export async function click(browser, selector) {
  const element = await browser.$(selector);
  await element.waitForClickable({ timeout: uiTimeoutMs, timeoutMsg: `${selector} never became clickable` });
  await element.click();
  return element;
}

/** Replaces the text of an input by typing `text` into it. */
export async function typeInto(browser, selector, text) {
  const element = await browser.$(selector);
  await element.waitForEnabled({ timeout: uiTimeoutMs, timeoutMsg: `${selector} never became enabled` });
  await element.clearValue();
  await element.addValue(text);
  return element;
}

/** Clicks the element of `selector` whose text is `text`, once there is one. */
export async function clickText(browser, selector, text) {
  const element = await waitFor(async () => {
    for (const candidate of await browser.$$(selector)) if ((await candidate.getText()).trim() === text) return candidate;
    return null;
  }, { what: `${selector} "${text}"` });
  await element.click();
}

/** The page's path (the route of the view on show). */
export function pathname(browser) {
  return browser.execute(() => location.pathname);
}

/** Waits until the page has painted what it has changed so far. */
export async function painted(browser) {
  await browser.executeAsync((done) => requestAnimationFrame(() => requestAnimationFrame(() => done())));
}

/**
 * Opens the view of `route` the way a user does, through the window's own
 * navigation, each control found by the route it leads to (never by its
 * place): the title bar's own control for it (a tab, the product name, the
 * settings button), else the item of its "More" menu; with `{ via:
 * 'sidebar' }` the entry of the side navigation, expanded first if need be.
 * Waits until the page is at the route and has painted.
 */
export async function openView(browser, route, { via = 'titlebar' } = {}) {
  const target = `[data-route="${route}"]`;
  if (via === 'sidebar') {
    if (!(await browser.$('.sidenav.expanded').isExisting())) await click(browser, 'button[aria-label="sidebar"]');
    await click(browser, `.sidenav .entry${target}`);
  } else if (await browser.$(`header.titlebar button${target}:not([role="menuitem"])`).isExisting()) {
    await click(browser, `header.titlebar button${target}:not([role="menuitem"])`);
  } else {
    const more = 'header.titlebar .tabs .menu-anchor > button[aria-haspopup="menu"]';
    const item = `header.titlebar .tabs [role="menu"] [role="menuitem"]${target}`;
    // Right after a reload the page may still be mounting and close a menu
    // opened a moment too early: open it again, a bounded number of times.
    for (let attempt = 1; ; ++attempt) {
      if ((await (await browser.$(more)).getAttribute('aria-expanded')) !== 'true') await click(browser, more);
      const shown = await browser.$(item).waitForClickable({ timeout: menuItemWaitMs }).then(() => true, () => false);
      if (shown || attempt === menuOpenAttempts) break;
    }
    await click(browser, item);
  }
  await waitFor(async () => (await pathname(browser)) === route, { what: `the view ${route}` });
  await painted(browser);
}

/**
 * Follows an in-page link to `href` (a route with its query), as the
 * shortcuts of the host lists and the dashboard do; waits for its path.
 */
export async function followLink(browser, href) {
  await browser.execute((target) => {
    const link = document.createElement('a');
    link.href = target;
    document.body.appendChild(link);
    link.click();
    link.remove();
  }, href);
  const path = new URL(href, 'http://x').pathname;
  await waitFor(async () => (await pathname(browser)) === path, { what: `${href} to open` });
}

/** The value of the element of `selector`, or null without one. */
export function valueOf(browser, selector) {
  return browser.execute((css) => document.querySelector(css)?.value ?? null, selector);
}

/** Whether the checkbox of `selector` is checked, or null without one. */
export function checkedOf(browser, selector) {
  return browser.execute((css) => document.querySelector(css)?.checked ?? null, selector);
}

/** The attribute `name` of the element of `selector`, or null. */
export function attributeOf(browser, selector, name) {
  return browser.execute((css, attribute) => document.querySelector(css)?.getAttribute(attribute) ?? null, selector, name);
}

/**
 * The menu items of the open menu `menu` as { text, visible, inside, whole }:
 * whether the window shows the item itself at its four corners (nothing
 * clips or covers it), whether it lies inside the window, and whether its
 * text fits its width.
 */
export function menuItemsSeen(browser, menu) {
  return browser.execute((css) => [...document.querySelectorAll(`${css} [role="menuitem"]`)]
    .map((item) => {
      const box = item.getBoundingClientRect();
      const inset = 2;
      const corners = [[box.left + inset, box.top + inset], [box.right - inset, box.top + inset],
        [box.left + inset, box.bottom - inset], [box.right - inset, box.bottom - inset]];
      const visible = corners.every(([x, y]) => item.contains(document.elementFromPoint(x, y)));
      const inside = box.left >= 0 && box.top >= 0 && box.right <= innerWidth && box.bottom <= innerHeight;
      return { text: item.textContent.trim(), visible, inside, whole: item.scrollWidth <= item.clientWidth };
    }), menu);
}

/** Sizes the window to { width, height } and waits until the page has that size. */
export async function resizeWindow(browser, size) {
  await browser.setWindowSize(size.width, size.height);
  await waitFor(async () => {
    const [w, h] = await browser.execute(() => [innerWidth, innerHeight]);
    return w === size.width && h === size.height;
  }, { what: `a window of ${size.width}×${size.height}` });
}

/** The trimmed texts of every element of `selector`, in document order. */
export function texts(browser, selector) {
  return browser.execute(
    (css) => [...document.querySelectorAll(css)].map((element) => element.textContent.replace(/\s+/g, ' ').trim()),
    selector,
  );
}

/** What the page shows of the appearance: theme attribute, language, colours. */
export function appearance(browser) {
  return browser.execute(() => {
    const root = document.documentElement;
    return {
      theme: root.getAttribute('data-theme'),
      lang: root.getAttribute('lang'),
      background: getComputedStyle(document.body).backgroundColor,
      text: getComputedStyle(document.body).color,
    };
  });
}

/** Picks a theme ("system" | "light" | "dark") in the title bar's menu. */
export async function chooseTheme(browser, choice) {
  await click(browser, '[data-testid="theme-menu"]');
  await click(browser, `[data-testid="theme-${choice}"]`);
}

/** Picks a language ("system" | "zh-CN" | "en-US") in the title bar's menu. */
export async function chooseLocale(browser, choice) {
  await click(browser, '[data-testid="locale-menu"]');
  await click(browser, `[data-testid="locale-${choice}"]`);
}

/** Waits until the page's appearance matches every field of `expected`. */
export async function appearanceIs(browser, expected) {
  return waitFor(async () => {
    const shown = await appearance(browser);
    return Object.entries(expected).every(([key, value]) => shown[key] === value) && shown;
  }, { what: `appearance ${JSON.stringify(expected)}` });
}

/**
 * What the page's own document paints before any of its modules run: the
 * served index.html without its module scripts, written into an empty frame
 * of the same origin (so it reads the same stored appearance, and the page's
 * policy lets its inline pre-paint script run). Answers the frame's theme
 * attribute, language and background colour, and how many scripts it kept.
 */
export function firstFrameAppearance(browser) {
  return browser.executeAsync((limitMs, done) => {
    const timer = setTimeout(() => done({ failed: 'no answer from the frame' }), limitMs);
    fetch('/')
      .then((response) => response.text())
      .then((html) => {
        const parsed = new DOMParser().parseFromString(html, 'text/html');
        for (const script of parsed.querySelectorAll('body script, script[type="module"]')) script.remove();
        for (const link of parsed.querySelectorAll('link[rel="modulepreload"]')) link.remove();
        // No src: the frame keeps its initial empty document, no navigation.
        const frame = document.createElement('iframe');
        frame.style.cssText = 'position:fixed;left:-10000px;width:200px;height:100px';
        document.body.appendChild(frame);
        const written = frame.contentDocument;
        written.open();
        written.write(`<!doctype html>${parsed.documentElement.outerHTML}`);
        written.close();
        const root = written.documentElement;
        const answer = {
          theme: root.getAttribute('data-theme'),
          lang: root.getAttribute('lang'),
          background: frame.contentWindow.getComputedStyle(written.body).backgroundColor,
          scripts: written.scripts.length,
        };
        frame.remove();
        clearTimeout(timer);
        done(answer);
      })
      .catch((error) => {
        clearTimeout(timer);
        done({ failed: String(error) });
      });
  }, firstFrameLimitMs);
}

/**
 * The lowest text contrast (WCAG ratio) among the visible elements that
 * hold text of their own inside `scope`, with the worst few for a message.
 * Disabled controls do not count; backgrounds are blended up the ancestors.
 */
export function textContrast(browser, scope = 'body') {
  return browser.execute((scopeSelector) => {
    const parse = (text) => {
      const m = text.match(/rgba?\(([^)]+)\)/);
      if (!m) return [0, 0, 0, 0];
      const parts = m[1].split(/[\s,/]+/).filter(Boolean).map(Number);
      return [parts[0], parts[1], parts[2], parts.length > 3 ? parts[3] : 1];
    };
    const over = (top, bottom) => {
      const a = top[3];
      return [0, 1, 2].map((i) => top[i] * a + bottom[i] * (1 - a)).concat(1);
    };
    const background = (element) => {
      const layers = [];
      for (let node = element; node; node = node.parentElement) {
        const colour = parse(getComputedStyle(node).backgroundColor);
        if (colour[3] > 0) layers.push(colour);
        if (colour[3] >= 1) break;
      }
      let result = [255, 255, 255, 1];
      for (const layer of layers.reverse()) result = over(layer, result);
      return result;
    };
    const luminance = ([r, g, b]) => {
      const channel = (value) => {
        const c = value / 255;
        return c <= 0.03928 ? c / 12.92 : ((c + 0.055) / 1.055) ** 2.4;
      };
      return 0.2126 * channel(r) + 0.7152 * channel(g) + 0.0722 * channel(b);
    };
    const ratio = (a, b) => {
      const [hi, lo] = [luminance(a), luminance(b)].sort((x, y) => y - x);
      return (hi + 0.05) / (lo + 0.05);
    };
    const found = [];
    const scopeElement = document.querySelector(scopeSelector);
    for (const element of scopeElement ? scopeElement.querySelectorAll('*') : []) {
      const own = [...element.childNodes].some((node) => node.nodeType === Node.TEXT_NODE && node.textContent.trim());
      if (!own || element.closest(':disabled') || element.closest('[aria-hidden="true"]')) continue;
      const box = element.getBoundingClientRect();
      if (box.width === 0 || box.height === 0 || box.bottom < 0 || box.top > innerHeight) continue;
      const style = getComputedStyle(element);
      if (style.visibility === 'hidden' || Number(style.opacity) === 0) continue;
      const back = background(element);
      const fore = over(parse(style.color), back);
      found.push({ text: element.textContent.trim().slice(0, 40), ratio: Math.round(ratio(fore, back) * 100) / 100 });
    }
    found.sort((a, b) => a.ratio - b.ratio);
    return { count: found.length, min: found[0]?.ratio ?? null, worst: found.slice(0, 5) };
  }, scope);
}

/** Width, height and a pixel reader of an 8-bit, non-interlaced RGB(A) PNG. */
export function readPng(buffer) {
  const signature = '89504e470d0a1a0a';
  if (buffer.subarray(0, 8).toString('hex') !== signature) throw new Error('not a PNG');
  let offset = 8;
  let header = null;
  const data = [];
  while (offset < buffer.length) {
    const length = buffer.readUInt32BE(offset);
    const type = buffer.toString('latin1', offset + 4, offset + 8);
    const body = buffer.subarray(offset + 8, offset + 8 + length);
    if (type === 'IHDR') {
      header = { width: body.readUInt32BE(0), height: body.readUInt32BE(4), depth: body[8], colour: body[9], interlace: body[12] };
    } else if (type === 'IDAT') {
      data.push(body);
    }
    offset += 12 + length;
  }
  if (!header || header.depth !== 8 || header.interlace !== 0 || ![2, 6].includes(header.colour)) {
    throw new Error(`unsupported PNG ${JSON.stringify(header)}`);
  }
  const channels = header.colour === 6 ? 4 : 3;
  const stride = header.width * channels;
  const raw = inflateSync(Buffer.concat(data));
  const pixels = Buffer.alloc(stride * header.height);
  for (let y = 0; y < header.height; y += 1) {
    const filter = raw[y * (stride + 1)];
    const line = raw.subarray(y * (stride + 1) + 1, (y + 1) * (stride + 1));
    for (let x = 0; x < stride; x += 1) {
      const left = x >= channels ? pixels[y * stride + x - channels] : 0;
      const up = y > 0 ? pixels[(y - 1) * stride + x] : 0;
      const upLeft = y > 0 && x >= channels ? pixels[(y - 1) * stride + x - channels] : 0;
      let value = line[x];
      if (filter === 1) value += left;
      else if (filter === 2) value += up;
      else if (filter === 3) value += (left + up) >> 1;
      else if (filter === 4) {
        const p = left + up - upLeft;
        const [pa, pb, pc] = [Math.abs(p - left), Math.abs(p - up), Math.abs(p - upLeft)];
        value += pa <= pb && pa <= pc ? left : pb <= pc ? up : upLeft;
      }
      pixels[y * stride + x] = value & 255;
    }
  }
  return {
    width: header.width,
    height: header.height,
    pixel(x, y) {
      const at = y * stride + x * channels;
      return [pixels[at], pixels[at + 1], pixels[at + 2]];
    },
  };
}

/**
 * Saves a screenshot of the window as `<shotsDir>/<name>.png`; answers the
 * path and the decoded image. Fails instead of hanging when the driver does
 * not answer.
 */
export async function saveShot(browser, name) {
  mkdirSync(shotsDir, { recursive: true });
  // Let the last change paint before the picture is taken.
  await painted(browser);
  let timer;
  const base64 = await Promise.race([
    browser.takeScreenshot(),
    new Promise((_, reject) => {
      timer = setTimeout(() => reject(new Error('the screenshot command did not answer')), screenshotTimeoutMs);
    }),
  ]).finally(() => clearTimeout(timer));
  const file = path.join(shotsDir, `${name}.png`);
  const bytes = Buffer.from(base64, 'base64');
  writeFileSync(file, bytes);
  return { file, image: readPng(bytes) };
}

/** The page background of each theme, as the screenshots show it. */
export const themeBackground = { light: [240, 242, 245], dark: [18, 18, 18] };

/**
 * Saves the screenshot `name` and checks that it is as large as the window
 * and, given `theme`, that a spot of the main area's padding shows that
 * theme's page background. Answers the file, the image and the text
 * contrast inside `scope` (see textContrast).
 */
export async function checkedShot(browser, name, { theme, scope = 'body' } = {}) {
  const { file, image } = await saveShot(browser, name);
  const viewport = await browser.execute(() => [innerWidth * devicePixelRatio, innerHeight * devicePixelRatio]);
  assert.deepEqual([image.width, image.height], viewport, `size of ${name}`);
  if (theme !== undefined) {
    const [x, y] = await browser.execute(() => {
      const box = document.querySelector('main').getBoundingClientRect();
      return [Math.round((box.left + 6) * devicePixelRatio), Math.round((box.top + 6) * devicePixelRatio)];
    });
    assert.deepEqual(image.pixel(x, y), themeBackground[theme], `background of ${name}`);
  }
  return { file, image, contrast: await textContrast(browser, scope) };
}

/** The lowest few contrasts of a textContrast answer, as a line to note. */
export function worstContrasts(contrast) {
  return contrast.worst.slice(0, 3).map(({ text, ratio }) => `${ratio} "${text}"`).join(', ');
}

/**
 * Runs `shoot(lang)` with the interface in English, then in Chinese (`lang`
 * "en" or "zh", for the shots' names), and leaves English chosen. The LAN
 * specs check their data in English; their pictures are taken in both.
 */
export async function inBothLanguages(browser, shoot) {
  for (const [locale, lang] of [['en-US', 'en'], ['zh-CN', 'zh']]) {
    await chooseLocale(browser, locale);
    await appearanceIs(browser, { lang: locale });
    await shoot(lang);
  }
  await chooseLocale(browser, 'en-US');
  await appearanceIs(browser, { lang: 'en-US' });
}

/**
 * Screenshots the current view as `${name}-${theme}-${lang}` in the light
 * and the dark theme, in English and in Chinese, checks each image's size
 * and background, notes the lowest text contrasts on `t` and answers the
 * texts below `minContrast` per shot. Leaves the light theme and English
 * chosen.
 */
export async function shotsInBothThemes(browser, t, name, minContrast) {
  const lowContrast = [];
  await inBothLanguages(browser, async (lang) => {
    for (const theme of ['light', 'dark']) {
      await chooseTheme(browser, theme);
      await appearanceIs(browser, { theme, background: `rgb(${themeBackground[theme].join(', ')})` });
      const { contrast } = await checkedShot(browser, `${name}-${theme}-${lang}`, { theme });
      t.diagnostic(`lowest text contrast, ${theme} ${lang}: ${worstContrasts(contrast)}`);
      const low = contrast.worst.filter(({ ratio }) => ratio < minContrast);
      if (low.length > 0) lowContrast.push({ theme, lang, low });
    }
  });
  await chooseTheme(browser, 'light');
  return lowContrast;
}
