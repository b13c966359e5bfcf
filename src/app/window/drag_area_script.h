#pragma once
// A page script the web view adds to every page: tells the host when a
// primary press lands in a window-drag area (and not in a no-drag area
// inside it), so the host can move the window as a system title bar would.

namespace sarvik::window {

inline constexpr const char* kDragAreaScript = R"JS(
(() => {
  const rules = [];
  const collect = (text) => {
    for (const chunk of text.split('}')) {
      const open = chunk.lastIndexOf('{');
      if (open < 0) continue;
      const body = chunk.slice(open + 1);
      const m = /(?:^|;|\s)(?:-webkit-)?app-region\s*:\s*(no-drag|drag)/.exec(body);
      if (m) rules.push({ selector: chunk.slice(0, open).trim(), region: m[1] });
    }
  };
  const load = () => {
    rules.length = 0;
    for (const style of document.querySelectorAll('style')) collect(style.textContent || '');
    for (const link of document.querySelectorAll('link[rel="stylesheet"]')) {
      fetch(link.href).then((r) => r.text()).then(collect).catch(() => {});
    }
  };
  const region = (el) => {
    const computed = getComputedStyle(el);
    const own = computed.getPropertyValue('-webkit-app-region') || computed.getPropertyValue('app-region');
    if (own === 'drag' || own === 'no-drag') return own;
    let found = '';
    for (const rule of rules) {
      try {
        if (el.matches(rule.selector)) found = rule.region;
      } catch (e) {
        // a selector this engine does not know
      }
    }
    return found;
  };
  document.addEventListener('DOMContentLoaded', load);
  document.addEventListener(
    'mousedown',
    (event) => {
      if (event.button !== 0) return;
      for (let el = event.target; el && el.nodeType === 1; el = el.parentElement) {
        const r = region(el);
        if (r === 'no-drag') return;
        if (r === 'drag') {
          window.webkit.messageHandlers.sarvikDrag.postMessage(event.detail >= 2 ? 'double' : 'single');
          return;
        }
      }
    },
    true,
  );
})();
)JS";

}  // namespace sarvik::window
