#pragma once
// The page side of the IPC bridge, injected at document start into the main frame of the app's
// own pages only. The invoke key stays inside the closure; the page sees only the bridge object.
// Everything the key passes through is taken while this script runs, before any page script: the
// posting function is bound then, and the message is built as a literal, so a later patch of a
// prototype (postMessage, a setter on Object.prototype) never sees the key.

#include <string>
#include <string_view>

namespace tarnbeck::platform {

inline std::string bridge_script(std::string_view key) {
  static constexpr std::string_view kBody = R"JS(
  const channel = window.webkit.messageHandlers.tarnbeck;
  const post = channel.postMessage.bind(channel);
  const listeners = new Map();
  function invoke(name, args) {
    const command = String(name);
    let message;
    if (typeof args === 'string') {
      message = { name: command, key, body: args };
    } else if (args instanceof ArrayBuffer || ArrayBuffer.isView(args)) {
      const bytes = args instanceof ArrayBuffer ? new Uint8Array(args)
        : new Uint8Array(args.buffer, args.byteOffset, args.byteLength);
      let text = '';
      for (let i = 0; i < bytes.length; i += 0x8000) {
        text += String.fromCharCode.apply(null, bytes.subarray(i, i + 0x8000));
      }
      message = { name: command, key, bodyBase64: btoa(text) };
    } else {
      message = { name: command, key, args: args === undefined || args === null ? {} : args };
    }
    return post(message).then((raw) => {
      const answer = JSON.parse(raw);
      if (answer.ok) return answer.value;
      throw answer.error;
    });
  }
  function listen(event, handler) {
    const name = String(event);
    let set = listeners.get(name);
    if (!set) { set = new Set(); listeners.set(name, set); }
    const entry = (payload) => handler(payload);
    set.add(entry);
    return () => { set.delete(entry); };
  }
  function deliver(event, payload) {
    const set = listeners.get(event);
    if (!set) return;
    for (const handler of [...set]) {
      try { handler(payload); } catch (error) { setTimeout(() => { throw error; }); }
    }
  }
  // Links: a click that the page did not handle, made with the primary button and without Alt
  // or Meta, on a link that opens elsewhere (target _blank, or Ctrl/Shift held) goes to the
  // system's handler when its address is http, https, mailto or tel; nothing else leaves.
  document.addEventListener('click', (event) => {
    if (event.defaultPrevented || event.button !== 0 || event.altKey || event.metaKey) return;
    const link = event.target instanceof Element ? event.target.closest('a[href]') : null;
    if (!link) return;
    const elsewhere = link.target === '_blank' || event.ctrlKey || event.shiftKey;
    if (!elsewhere) return;
    event.preventDefault();
    const href = link.href;
    if (/^(https?:|mailto:|tel:)/i.test(href)) invoke('shell:opener.open', { url: href });
  });
  Object.defineProperty(window, '__TARNBECK_IPC__', {
    value: Object.freeze({ invoke, listen }), writable: false, configurable: false, enumerable: false,
  });
  Object.defineProperty(window, '__TARNBECK_EVENT__', {
    value: deliver, writable: false, configurable: false, enumerable: false,
  });
})();
)JS";
  std::string script = "(() => {\n  const key = '";
  script += key;  // hex digits only
  script += "';";
  script += kBody;
  return script;
}

}  // namespace tarnbeck::platform
