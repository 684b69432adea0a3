// The account page of the local account service: an account layer the
// desktop application can read (window.parluneDesktopAccount), account-state
// messages on "parluneCapture", and a sign-in through the application's
// "parluneOAuth" channel as an authorization-code flow with PKCE. The code
// verifier never leaves this page.
(function () {
  "use strict";

  const account = { revision: 1, ready: false, accountID: null };
  window.parluneDesktopAccount = {
    snapshot: () => ({ ready: account.ready, revision: account.revision }),
  };

  const $ = (id) => document.getElementById(id);
  function show(text) {
    const item = document.createElement("li");
    item.textContent = text;
    $("log").appendChild(item);
  }
  function record(value) {
    show(JSON.stringify(value));
    return fetch("/api/account/event", { method: "POST", body: JSON.stringify(value) }).catch(() => {});
  }
  function post(message) {
    const handler = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.parluneCapture;
    if (handler) handler.postMessage(message);
  }
  function reportAccount(signedOut) {
    const entry = { revision: account.revision, ready: account.ready };
    if (account.accountID) entry.accountID = account.accountID;
    if (signedOut) entry.signedOut = true;
    post({ account: entry });
  }

  function base64url(bytes) {
    let text = "";
    for (const b of new Uint8Array(bytes)) text += String.fromCharCode(b);
    return btoa(text).replace(/\+/g, "-").replace(/\//g, "_").replace(/=+$/, "");
  }
  async function pkce() {
    const verifier = base64url(crypto.getRandomValues(new Uint8Array(32)));
    const challenge = base64url(await crypto.subtle.digest("SHA-256", new TextEncoder().encode(verifier)));
    return { verifier, challenge };
  }
  async function authorizeURL(provider, challenge) {
    const settings = await (await fetch("/api/account/config")).json();
    const base = String(settings.url).replace(/\/$/, "");
    return base + "/auth/v1/authorize?provider=" + provider +
      "&redirect_to=" + encodeURIComponent("app.parlune.desktop://oauth/callback") +
      "&code_challenge=" + challenge + "&code_challenge_method=s256";
  }

  // Asks the application; resolves with what came back, never throws.
  async function ask(body) {
    const channel = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.parluneOAuth;
    if (!channel) return { ok: false, error: "no channel" };
    try {
      const value = await channel.postMessage(body);
      return { ok: true, keys: value && typeof value === "object" ? Object.keys(value).sort() : [], value };
    } catch (e) {
      return { ok: false, error: String(e && e.message !== undefined ? e.message : e) };
    }
  }
  function request(url, extra) {
    return Object.assign({ url, requestID: crypto.randomUUID(), revision: account.revision,
                           page: window.parluneDesktopPage }, extra || {});
  }

  async function signIn(provider, attempt) {
    const { verifier, challenge } = await pkce();
    const answer = await ask(request(await authorizeURL(provider, challenge)));
    await record({ attempt, ok: answer.ok, keys: answer.keys, error: answer.error });
    if (!answer.ok || typeof answer.value.code !== "string") return;
    const session = await fetch("/api/account/session", {
      method: "POST", body: JSON.stringify({ code: answer.value.code, code_verifier: verifier }),
    });
    if (!session.ok) {
      await record({ attempt, exchanged: false });
      return;
    }
    const { accountID } = await session.json();
    account.revision += 1;
    account.ready = true;
    account.accountID = accountID;
    $("state").textContent = "Signed in";
    reportAccount(false);
    await record({ attempt, exchanged: true, signedIn: true });
  }

  // The attempts a test can ask the page to make by itself.
  const attempts = {
    "sign-in": () => signIn("google", "sign-in"),
    "extra-key": async () => {
      const { challenge } = await pkce();
      const answer = await ask(request(await authorizeURL("google", challenge), { extra: 1 }));
      await record({ attempt: "extra-key", ok: answer.ok, error: answer.error });
    },
    "wrong-page": async () => {
      const { challenge } = await pkce();
      const answer = await ask(request(await authorizeURL("google", challenge), { page: window.parluneDesktopPage + 1 }));
      await record({ attempt: "wrong-page", ok: answer.ok, error: answer.error });
    },
    "second-while-pending": async () => {
      const { challenge } = await pkce();
      const url = await authorizeURL("google", challenge);
      const first = ask(request(url));
      const second = await ask(request(url));
      await record({ attempt: "second-while-pending", ok: second.ok, error: second.error });
      const answer = await first;
      await record({ attempt: "first-of-two", ok: answer.ok, keys: answer.keys, error: answer.error });
    },
    "subframe": () => new Promise((resolve) => {
      // A frame of the page itself: it gets no channel of its own (the
      // channel lives in the main frame only; frames of other origins are
      // never even loaded).
      const frame = document.createElement("iframe");
      frame.src = "/frame";
      frame.addEventListener("load", async () => {
        let reached;
        const inner = frame.contentWindow;
        reached = !!(inner.webkit && inner.webkit.messageHandlers && inner.webkit.messageHandlers.parluneOAuth);
        await record({ attempt: "subframe", reached });
        resolve();
      });
      document.body.appendChild(frame);
    }),
  };

  async function pageRevisionKnown() {
    for (let i = 0; i < 200; i += 1) {
      if (typeof window.parluneDesktopPage === "number") return true;
      await new Promise((r) => setTimeout(r, 50));
    }
    return false;
  }

  async function start() {
    reportAccount(true);
    $("google").addEventListener("click", () => signIn("google", "button"));
    $("apple").addEventListener("click", () => signIn("apple", "button"));
    const { plan } = await (await fetch("/api/account/plan")).json();
    if (!plan.length) return;
    if (!(await pageRevisionKnown())) {
      await record({ attempt: "start", error: "the application never told its page revision" });
      return;
    }
    await new Promise((r) => setTimeout(r, 300));  // the account state reached the application
    for (const name of plan) {
      if (attempts[name]) await attempts[name]();
    }
    await record({ attempt: "done" });
  }
  start();
})();
