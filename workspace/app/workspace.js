// Local Parlune workspace page: a plain stand-in for the service's workspace.
// It listens to every "parlune:" event of the desktop app, reports its
// recorder through the "parluneCapture" message channel, and records the
// microphone (through the app's native microphone when offered, otherwise
// getUserMedia) into WAV takes that the local server stores.
(function () {
  "use strict";

  const LIMIT_MINUTES = 60;
  const $ = (id) => document.getElementById(id);

  // -- launch secret and session token -----------------------------------
  let launchSecret = null;
  {
    const hash = location.hash || "";
    const match = hash.match(/^#parlune-launch=(.*)$/);
    if (match) {
      launchSecret = decodeURIComponent(match[1]);
      // Remove the secret from the address and the history at once.
      history.replaceState(null, "", location.pathname + location.search);
    }
  }
  let token = sessionStorage.getItem("parlune-token");

  async function bootstrap() {
    if (token || !launchSecret) return token;
    const answer = await fetch("/api/bootstrap", { headers: { "X-Parlune-Launch-Secret": launchSecret } });
    if (!answer.ok) return null;
    const body = await answer.json();
    if (typeof body.token === "string") {
      token = body.token;
      sessionStorage.setItem("parlune-token", token);
    }
    launchSecret = null;
    return token;
  }

  async function api(path, method, body, type) {
    if (!(await bootstrap())) return null;
    const headers = { "X-Brask-Token": token };
    if (type) headers["Content-Type"] = type;
    try {
      const answer = await fetch("/api/" + path, { method, headers, body });
      if (answer.status === 401) {
        token = null;
        sessionStorage.removeItem("parlune-token");
        return null;
      }
      return answer.ok ? answer.json() : null;
    } catch (e) {
      return null;
    }
  }
  const apiJSON = (path, value) => api(path, "POST", JSON.stringify(value), "application/json");

  // -- the desktop app's message channel ---------------------------------
  function tell(message) {
    const handler = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.parluneCapture;
    if (handler) handler.postMessage(message);
  }

  function post(message) {
    tell(message);
    apiJSON("page/event", { posted: message });
  }

  function note(name, detail) {
    const item = document.createElement("li");
    item.textContent = name + (detail === undefined ? "" : " " + JSON.stringify(detail));
    $("events").prepend(item);
    apiJSON("page/event", { event: name, detail: detail === undefined ? null : detail });
  }

  // -- audio capture -------------------------------------------------------
  // A source delivers Float32 chunks with the wall-clock time of their first
  // sample; the recorder keeps them so a stop can cut at a given moment.
  const nativeMicOffered = window.parluneNativeMicVersion === 1;
  let source = null; // { kind, id, rate, stop() }
  let onChunk = null;

  function base64ToFloat(b64) {
    const bytes = atob(b64);
    const out = new Float32Array(bytes.length >> 1);
    for (let i = 0; i < out.length; i++) {
      let v = bytes.charCodeAt(2 * i) | (bytes.charCodeAt(2 * i + 1) << 8);
      if (v >= 0x8000) v -= 0x10000;
      out[i] = v / 32767;
    }
    return out;
  }

  window.parluneNativeMic = {
    started(id, sampleRate, deviceName) {
      if (!source || source.id !== id) return;
      source.rate = sampleRate;
      source.device = deviceName;
      if (source.ready) source.ready(true);
    },
    data(id, b64) {
      if (!source || source.id !== id || !onChunk) return;
      const samples = base64ToFloat(b64);
      onChunk(samples, Date.now() - (samples.length / source.rate) * 1000);
    },
    ended(id, reason) {
      if (source && source.id === id) microphoneLost(reason);
    },
    failed(id, reason) {
      if (source && source.id === id) {
        if (source.ready) source.ready(false, reason);
        else microphoneLost(reason);
      }
    },
  };

  function openNativeMic() {
    return new Promise((resolve) => {
      const id = "mic-" + Math.random().toString(36).slice(2, 12);
      const alive = setInterval(() => post({ nativeMic: { action: "alive", id } }), 5000);
      source = {
        kind: "native",
        id,
        rate: 48000,
        ready: (ok, reason) => {
          source && (source.ready = null);
          resolve(ok ? true : reason || "failed");
        },
        stop() {
          clearInterval(alive);
          post({ nativeMic: { action: "stop", id } });
        },
      };
      post({ nativeMic: { action: "start", id } });
      setTimeout(() => source && source.id === id && source.ready && source.ready(false, "timeout"), 5000);
    });
  }

  async function openBrowserMic() {
    const stream = await navigator.mediaDevices.getUserMedia({ audio: true });
    const context = new AudioContext();
    const input = context.createMediaStreamSource(stream);
    const tap = context.createScriptProcessor(4096, 1, 1);
    tap.onaudioprocess = (e) => {
      const samples = new Float32Array(e.inputBuffer.getChannelData(0));
      if (onChunk) onChunk(samples, Date.now() - (samples.length / context.sampleRate) * 1000);
    };
    input.connect(tap);
    tap.connect(context.destination);
    stream.getAudioTracks().forEach((t) => t.addEventListener("ended", () => microphoneLost("ended")));
    source = {
      kind: "browser",
      id: "browser",
      rate: context.sampleRate,
      stop() {
        tap.disconnect();
        input.disconnect();
        stream.getTracks().forEach((t) => t.stop());
        context.close();
      },
    };
    return true;
  }

  async function openMicrophone() {
    if (source) return true;
    try {
      if (nativeMicOffered) {
        const result = await openNativeMic();
        if (result === true) return true;
        source = null;
        note("native-microphone-failed", result);
      }
      return await openBrowserMic();
    } catch (e) {
      source = null;
      note("microphone-unavailable", String(e && e.name));
      return false;
    }
  }

  function closeMicrophone() {
    if (source) source.stop();
    source = null;
    onChunk = null;
  }

  // -- recorder -------------------------------------------------------------
  const recorder = {
    state: "idle", // idle | open | recording | paused
    chunks: [], // { samples, at }
    startedAt: 0,
    pausedFor: 0,
    pausedAt: 0,
    meeting: null,
    owner: "page-" + Math.random().toString(36).slice(2, 10),
    preroll: null, // { token, chunks, startedAt }
    sending: 0,
  };

  function elapsed() {
    if (recorder.state !== "recording" && recorder.state !== "paused") return 0;
    const end = recorder.state === "paused" ? recorder.pausedAt : Date.now();
    return Math.max(0, Math.floor((end - recorder.startedAt - recorder.pausedFor) / 1000));
  }

  // `beat`: the once-a-second report of a running take, sent to the
  // application and the server's status but not to the event log.
  function report(options) {
    const beat = options && options.beat;
    const busy = recorder.state !== "idle";
    const recording = recorder.state === "recording" || recorder.state === "paused";
    const message = { busy, recording, paused: recorder.state === "paused", elapsed: elapsed(), live: recording, meetingCut: 1 };
    if (recording && recorder.meeting && recorder.meeting.meetingApp) message.liveLine = "Recording " + recorder.meeting.meetingApp;
    if (beat) tell(message);
    else post(message);
    apiJSON("page/status", {
      state: recording ? (recorder.state === "paused" ? "paused" : "recording") : "idle",
      source: "desktop",
      owner: recorder.owner,
      elapsed: elapsed(),
      waiting: recorder.sending,
    });
    render();
    keepBeat();
  }

  function render() {
    const labels = { idle: "Ready to record", open: "Recorder open", recording: "Recording", paused: "Paused" };
    const state = $("recorder-state");
    state.dataset.state = recorder.state;
    state.textContent = labels[recorder.state] + (elapsed() ? " · " + elapsed() + " s" : "");
    $("recorder-meeting").textContent = recorder.meeting && recorder.meeting.meetingApp ? "Meeting: " + recorder.meeting.meetingApp : "";
    $("record-button").disabled = recorder.state === "recording" || recorder.state === "paused";
    $("pause-button").disabled = !(recorder.state === "recording" || recorder.state === "paused");
    $("pause-button").textContent = recorder.state === "paused" ? "Resume" : "Pause";
    $("stop-button").disabled = recorder.state === "idle";
  }

  function capture(chunks) {
    onChunk = (samples, at) => {
      if (recorder.state === "paused") return;
      chunks.push({ samples, at });
    };
  }

  async function openRecorder(detail) {
    recorder.meeting = detail && detail.nudge ? detail : null;
    if (recorder.state === "idle") recorder.state = "open";
    report();
    if (detail && detail.autoStart) await startRecording(detail.preroll);
  }

  async function startRecording(prerollToken) {
    if (recorder.state === "recording" || recorder.state === "paused") return;
    const ok = await openMicrophone();
    if (!ok) {
      recorder.state = "idle";
      post({ busy: false, recording: false, failed: true });
      render();
      return;
    }
    const kept = recorder.preroll && prerollToken && recorder.preroll.token === prerollToken ? recorder.preroll : null;
    recorder.chunks = kept ? kept.chunks : [];
    recorder.startedAt = kept ? kept.startedAt : Date.now();
    recorder.preroll = null;
    recorder.pausedFor = 0;
    recorder.state = "recording";
    capture(recorder.chunks);
    report();
  }

  async function stopRecording(meetingEndedAt, reason) {
    if (recorder.state !== "recording" && recorder.state !== "paused") {
      recorder.state = "idle";
      recorder.meeting = null;
      report();
      return;
    }
    const chunks = recorder.chunks;
    const rate = source ? source.rate : 48000;
    const secs = elapsed();
    closeMicrophone();
    recorder.state = "idle";
    recorder.chunks = [];
    const meeting = recorder.meeting;
    recorder.meeting = null;
    recorder.sending += 1;
    post({ sending: true });
    report();
    const cut = typeof meetingEndedAt === "number" && meetingEndedAt > 0 ? meetingEndedAt : null;
    const wav = encodeWAV(chunks, rate, cut);
    const answer = await api("page/takes", "POST", wav, "audio/wav");
    recorder.sending -= 1;
    post({ sending: recorder.sending > 0 });
    if (answer && typeof answer.recordingId === "string") {
      const item = document.createElement("li");
      item.textContent = answer.recordingId + (meeting && meeting.meetingApp ? " (" + meeting.meetingApp + ")" : "") + (cut ? " cut at " + new Date(cut).toISOString() : "");
      $("takes").prepend(item);
      if (reason) post({ ended: reason });
      post({ ready: { recordingId: answer.recordingId, seconds: secs } });
    }
    report();
  }

  function microphoneLost(reason) {
    note("microphone-lost", reason);
    stopRecording(null, { reason: "microphone", more: false });
  }

  function encodeWAV(chunks, rate, cutAt) {
    let frames = 0;
    const kept = [];
    for (const c of chunks) {
      let samples = c.samples;
      if (cutAt !== null) {
        if (c.at >= cutAt) break;
        const room = Math.floor(((cutAt - c.at) / 1000) * rate);
        if (room < samples.length) samples = samples.subarray(0, room);
      }
      kept.push(samples);
      frames += samples.length;
    }
    const buffer = new ArrayBuffer(44 + frames * 2);
    const view = new DataView(buffer);
    const text = (offset, s) => [...s].forEach((ch, i) => view.setUint8(offset + i, ch.charCodeAt(0)));
    text(0, "RIFF");
    view.setUint32(4, 36 + frames * 2, true);
    text(8, "WAVE");
    text(12, "fmt ");
    view.setUint32(16, 16, true);
    view.setUint16(20, 1, true);
    view.setUint16(22, 1, true);
    view.setUint32(24, Math.round(rate), true);
    view.setUint32(28, Math.round(rate) * 2, true);
    view.setUint16(32, 2, true);
    view.setUint16(34, 16, true);
    text(36, "data");
    view.setUint32(40, frames * 2, true);
    let offset = 44;
    for (const samples of kept) {
      for (let i = 0; i < samples.length; i++, offset += 2) {
        const v = Math.max(-1, Math.min(1, samples[i] || 0));
        view.setInt16(offset, Math.round(v * 32767), true);
      }
    }
    return new Blob([buffer], { type: "audio/wav" });
  }

  // -- preroll: a provisional recording a start nudge may keep ---------------
  async function prerollStart(tokenValue) {
    if (recorder.state === "recording" || recorder.state === "paused") {
      post({ preroll: { token: tokenValue, held: false } });
      return;
    }
    const ok = await openMicrophone();
    if (!ok) {
      post({ preroll: { token: tokenValue, held: false } });
      return;
    }
    recorder.preroll = { token: tokenValue, chunks: [], startedAt: Date.now() };
    capture(recorder.preroll.chunks);
    post({ preroll: { token: tokenValue, held: true } });
  }

  function prerollDiscard(tokenValue) {
    if (!recorder.preroll || recorder.preroll.token !== tokenValue) return;
    recorder.preroll = null;
    if (recorder.state !== "recording" && recorder.state !== "paused") closeMicrophone();
    post({ preroll: { token: tokenValue, held: false } });
  }

  // -- events from the desktop app ------------------------------------------
  const on = (name, handler) =>
    window.addEventListener(name, (e) => {
      note(name, e.detail === undefined ? undefined : e.detail);
      handler(e.detail || {});
    });

  on("parlune:record", (d) => openRecorder(d));
  on("parlune:stop-recording", (d) => stopRecording(d.meetingEndedAt));
  on("parlune:pause-recording", () => {
    if (recorder.state === "recording") {
      recorder.state = "paused";
      recorder.pausedAt = Date.now();
      report();
    }
  });
  on("parlune:resume-recording", () => {
    if (recorder.state === "paused") {
      recorder.pausedFor += Date.now() - recorder.pausedAt;
      recorder.state = "recording";
      report();
    }
  });
  on("parlune:meeting-quiet", (d) => ($("recorder-hint").textContent = "The meeting went quiet at " + new Date(d.since).toLocaleTimeString()));
  on("parlune:meeting-audio", () => ($("recorder-hint").textContent = ""));
  on("parlune:far-end", (d) => ($("recorder-hint").textContent = d.active ? "The other side is talking" : "The other side is quiet"));
  on("parlune:far-end-unavailable", (d) => ($("recorder-hint").textContent = "Far-end audio unavailable (" + d.reason + ")"));
  on("parlune:preroll-start", (d) => typeof d.token === "string" && prerollStart(d.token));
  on("parlune:preroll-discard", (d) => typeof d.token === "string" && prerollDiscard(d.token));
  on("parlune:check-workspace-update", () => {});

  // -- routes ------------------------------------------------------------------
  function route() {
    const hash = location.hash.replace(/^#/, "");
    if (hash.startsWith("record")) {
      const q = new URLSearchParams(hash.split("?")[1] || "");
      const detail = {
        autoStart: q.get("autoStart") === "1",
        source: q.get("source") || "desktop",
        nudge: q.get("nudge") === "1",
        stopsAtEnd: q.get("stopsAtEnd") === "1",
        meetingApp: q.get("meetingApp") || undefined,
      };
      note("route", detail);
      openRecorder(detail);
    }
  }
  window.addEventListener("hashchange", route);

  // -- buttons and the server's stop requests --------------------------------
  $("record-button").addEventListener("click", () => startRecording(null));
  $("pause-button").addEventListener("click", () =>
    window.dispatchEvent(new Event(recorder.state === "paused" ? "parlune:resume-recording" : "parlune:pause-recording")));
  $("stop-button").addEventListener("click", () => stopRecording(null));

  // The window closes (the application quits) while a take runs. A page
  // cannot send a whole take while it goes (the engine refuses synchronous
  // requests then, and requests that outlive the page carry 64 KB at most);
  // it notes that it closed while recording, as a workspace that keeps its
  // takes across launches would do before it goes.
  window.addEventListener("pagehide", () => {
    if (!token) return;
    const detail = { state: recorder.state, elapsed: elapsed() };
    fetch("/api/page/event", {
      method: "POST",
      keepalive: true,
      headers: { "X-Brask-Token": token, "Content-Type": "application/json" },
      body: JSON.stringify({ event: "pagehide", detail }),
    }).catch(() => {});
  });

  // While a take runs the recorder reports once a second, as the service's
  // workspace does, so the desktop's clock moves; the hour limit is checked
  // on the same beat. Nothing runs while idle.
  let beat = null;
  function keepBeat() {
    const running = recorder.state === "recording" || recorder.state === "paused";
    if (running && !beat) {
      beat = setInterval(() => {
        if (recorder.state === "recording" && elapsed() >= LIMIT_MINUTES * 60) {
          stopRecording(null, { reason: "limit", minutes: LIMIT_MINUTES, more: true });
          return;
        }
        if (recorder.state === "recording") report({ beat: true });
      }, 1000);
    } else if (!running && beat) {
      clearInterval(beat);
      beat = null;
    }
  }

  // Stop requests from the server: one request waits there until a stop for
  // this recorder arrives or the wait ends, then the next one goes out.
  async function waitForCommands() {
    for (;;) {
      const answer = await api("page/commands?wait=25&owner=" + encodeURIComponent(recorder.owner), "GET");
      if (answer && Array.isArray(answer.stop) && answer.stop.includes(recorder.owner)) stopRecording(null);
      if (!answer) await new Promise((resolve) => setTimeout(resolve, 5000));
    }
  }

  bootstrap().then(() => {
    report();
    post({ ready: true, preroll: 1 });
    route();
    waitForCommands();
  });
})();
