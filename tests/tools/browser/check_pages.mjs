// Checks the receiver's pages in headless Chromium for the browser test: logs in through the login form,
// runs axe-core on every page it is given (WCAG 2.0 and 2.1, levels A and AA), measures the given pages at
// 390 px for sideways scrolling and screenshots them, logs out, and prints what it found as JSON.
//
// usage: node check_pages.mjs CHROMIUM JOB.json   where JOB is
//   {"base": "http://127.0.0.1:PORT", "name": ..., "password": ..., "pages": ["/", ...],
//    "narrow": ["/", ...], "screenshots": "FOLDER"}
import fs from "node:fs";
import path from "node:path";
import { createRequire } from "node:module";
import puppeteer from "puppeteer-core";

const require = createRequire(import.meta.url);
const axeSource = fs.readFileSync(require.resolve("axe-core/axe.min.js"), "utf8");
const [chromium, jobFile] = process.argv.slice(2);
const job = JSON.parse(fs.readFileSync(jobFile, "utf8"));
const result = { login: {}, pages: {}, narrow: {}, logout: {} };

const browser = await puppeteer.launch({
  executablePath: chromium,
  headless: true,
  args: ["--no-sandbox", "--disable-gpu", "--no-first-run", "--disable-background-networking", "--disable-sync"],
});
try {
  const page = await browser.newPage();
  await page.setViewport({ width: 1280, height: 900 });

  // Any page leads to the login form; the form leads back to it.
  await page.goto(job.base + job.pages[1], { waitUntil: "load" });
  result.login.form_url = page.url();
  result.login.form_violations = await axe(page);
  await page.type("#name", job.name);
  await page.type("#password", job.password);
  await Promise.all([page.waitForNavigation({ waitUntil: "load" }), page.click("button[type=submit]")]);
  result.login.after_url = page.url();
  result.login.signed_in = await page.evaluate(() => document.querySelector("header")?.textContent ?? "");
  result.login.cookie_visible_to_scripts = await page.evaluate(() => document.cookie.includes("session"));

  for (const p of job.pages) {
    const reply = await page.goto(job.base + p, { waitUntil: "load" });
    result.pages[p] = { status: reply.status(), violations: await axe(page) };
  }

  await page.setViewport({ width: 390, height: 844, deviceScaleFactor: 1, isMobile: true });
  for (const [i, p] of job.narrow.entries()) {
    await page.goto(job.base + p, { waitUntil: "load" });
    const widths = await page.evaluate(() => ({
      scroll: document.documentElement.scrollWidth,
      client: document.documentElement.clientWidth,
    }));
    const file = path.join(job.screenshots, `narrow-${i}.png`);
    await page.screenshot({ path: file, fullPage: true });
    result.narrow[p] = { ...widths, screenshot: file };
  }

  await page.setViewport({ width: 1280, height: 900 });
  await page.goto(job.base + "/", { waitUntil: "load" });
  await Promise.all([page.waitForNavigation({ waitUntil: "load" }), page.click("header button[type=submit]")]);
  result.logout.after_url = page.url();
  const again = await page.goto(job.base + "/", { waitUntil: "load" });
  result.logout.then_url = page.url();
  result.logout.then_status = again.status();
} finally {
  await browser.close();
}
process.stdout.write(JSON.stringify(result) + "\n");

// The WCAG 2 A and AA rules' violations on the page as it stands: [{id, impact, nodes: [target...]}].
async function axe(page) {
  await page.evaluate(axeSource);
  const found = await page.evaluate(async () => {
    const r = await window.axe.run(document, {
      runOnly: { type: "tag", values: ["wcag2a", "wcag2aa", "wcag21a", "wcag21aa", "wcag22aa"] },
    });
    return r.violations.map((v) => ({ id: v.id, impact: v.impact, help: v.help, nodes: v.nodes.map((n) => n.target.join(" ")) }));
  });
  return found;
}
