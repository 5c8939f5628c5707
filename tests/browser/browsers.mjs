// The browsers the page tests run in, and the one place that knows how each is started: Debian's
// chromium through the DevTools protocol, Debian's firefox-esr through WebDriver BiDi. Each is
// headless, with a fake camera whose permission is granted, and a profile in the given folder.
//   node run.mjs --browser chromium|firefox ...   (CHROMIUM or FIREFOX names another binary)
import path from "node:path";

export const BROWSERS = {
  chromium: {
    executable: process.env.CHROMIUM ?? "/usr/bin/chromium",
    debianPackage: "chromium",
    options: (profile) => ({
      browser: "chrome",
      userDataDir: path.join(profile, "chromium"),
      args: ["--no-sandbox", "--disable-gpu", "--no-first-run", "--use-fake-device-for-media-stream",
             "--use-fake-ui-for-media-stream"],
    }),
  },
  firefox: {
    executable: process.env.FIREFOX ?? "/usr/bin/firefox-esr",
    debianPackage: "firefox-esr",
    options: (profile) => ({
      browser: "firefox",
      userDataDir: path.join(profile, "firefox"),
      extraPrefsFirefox: {
        "media.navigator.streams.fake": true,
        "media.navigator.permission.disabled": true,
      },
    }),
    // Firefox reports a WebSocket it cannot open (a missing agent, which the tests make on
    // purpose), and the request lumbra.js then makes to learn why, whose answer is not the
    // page's to read, as page errors; Chromium only logs them. The page handles them either way.
    expectedPageError: new RegExp("^(Firefox can’t establish a connection to the server at ws://127\\.0\\.0\\.1:\\d+/lumbra\\." +
      "|Cross-Origin Request Blocked: The Same Origin Policy disallows reading the remote resource at " +
      "http://127\\.0\\.0\\.1:\\d+/lumbra\\. .*)$"),
    // Firefox's fake camera sends flat frames, whose JPEG would already fit the workflow's byte
    // budget; a real camera's picture has detail. So the page gets the fake camera's frames with
    // fine noise drawn over them, through the browser's own getUserMedia and permission.
    preparePage: (page) => page.evaluateOnNewDocument(() => {
      const devices = navigator.mediaDevices;
      if (!devices?.getUserMedia) return;
      const camera = devices.getUserMedia.bind(devices);
      devices.getUserMedia = async (constraints) => {
        const stream = await camera(constraints);
        const [source] = stream.getVideoTracks();
        if (!source) return stream;
        const video = document.createElement("video");
        video.muted = true;
        video.srcObject = stream;
        await video.play();
        const canvas = document.createElement("canvas");
        canvas.width = video.videoWidth || 640;
        canvas.height = video.videoHeight || 480;
        const noise = document.createElement("canvas");
        noise.width = canvas.width;
        noise.height = canvas.height;
        const grain = noise.getContext("2d").createImageData(noise.width, noise.height);
        for (let i = 0; i < grain.data.length; ++i) grain.data[i] = (i & 3) === 3 ? 255 : Math.random() * 256;
        noise.getContext("2d").putImageData(grain, 0, 0);
        const context = canvas.getContext("2d");
        const draw = () => {
          context.globalAlpha = 1;
          context.drawImage(video, 0, 0, canvas.width, canvas.height);
          context.globalAlpha = 0.3;
          context.drawImage(noise, 0, 0);
        };
        draw();
        const timer = setInterval(draw, 40);
        const detailed = canvas.captureStream(25);
        const [track] = detailed.getVideoTracks();
        const stop = track.stop.bind(track);
        track.stop = () => {
          clearInterval(timer);
          source.stop();
          stop();
        };
        return detailed;
      };
    }),
  },
};

export function browserNamed(name) {
  const browser = BROWSERS[name];
  if (!browser) throw new Error(`no browser "${name}"; one of: ${Object.keys(BROWSERS).join(", ")}`);
  return { name, ...browser };
}

// `extra` adds arguments, or starts the browser through another program (`executable`).
export function launchBrowser(puppeteer, browser, profile, timeout, extra = {}) {
  const options = browser.options(profile);
  return puppeteer.launch({ headless: true, timeout, ...options, executablePath: extra.executable ?? browser.executable,
                            args: [...(options.args ?? []), ...(extra.args ?? [])] });
}
