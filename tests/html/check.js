// Put at the end of a copy of a page by check_pages.py: chooses every step
// as a reader would (a click; the arrow keys once) and writes what is drawn
// then, by the drawing's own geometry, into <pre id="check-result">, which
// the browser's DOM dump carries back to the test.
(() => {
  'use strict';
  const shown = (e) => {
    for (let x = e; x && x.nodeType === 1; x = x.parentNode) {
      if (getComputedStyle(x).display === 'none') return false;
    }
    return true;
  };
  const rect = (e) => {
    const b = e.getBBox();
    return { x0: b.x, y0: b.y, x1: b.x + b.width, y1: b.y + b.height };
  };
  const inside = (r, p) => p.x >= r.x0 && p.x <= r.x1 && p.y >= r.y0 && p.y <= r.y1;
  // How far a point is from a rectangle's outline.
  const fromOutline = (r, p) => {
    if (!inside(r, p)) {
      const dx = Math.max(r.x0 - p.x, 0, p.x - r.x1), dy = Math.max(r.y0 - p.y, 0, p.y - r.y1);
      return Math.hypot(dx, dy);
    }
    return Math.min(p.x - r.x0, r.x1 - p.x, p.y - r.y0, r.y1 - p.y);
  };
  const area = (r) => (r.x1 - r.x0) * (r.y1 - r.y0);
  const texts = (g) => Array.from(g.querySelectorAll('text')).map((t) => t.textContent);
  const points = (poly) => poly.getAttribute('points').trim().split(/\s+/).map((s) => {
    const [x, y] = s.split(',').map(Number);
    return { x, y };
  });

  function drawing() {
    const svg = document.querySelector('#patch svg');
    const boxes = [], frames = [], ports = [];
    for (const g of svg.querySelectorAll('g.node')) {
      if (!shown(g)) continue;
      if (/^n\d+$/.test(g.id)) {
        boxes.push({ g, ref: texts(g)[0], text: texts(g)[1], r: rect(g) });
      } else {
        ports.push({ g, label: texts(g)[0], r: rect(g) });
      }
    }
    for (const g of svg.querySelectorAll('g.cluster')) {
      if (!shown(g)) continue;
      const label = texts(g)[0];
      frames.push({ g, ref: label.split(/[: ]/)[0], r: rect(g.querySelector('polygon, path')) });
    }
    // A patcher's own nodes (its point, its inlets) belong to the smallest frame around them.
    for (const p of ports) {
      const c = { x: (p.r.x0 + p.r.x1) / 2, y: (p.r.y0 + p.r.y1) / 2 };
      const around = frames.filter((f) => inside(f.r, c)).sort((a, b) => area(a.r) - area(b.r));
      p.frame = around.length ? around[0].ref : '?';
    }
    return { svg, boxes, frames, ports };
  }

  // Where an arrow goes: the box or frame whose outline its head's tip
  // touches, and the box whose outline its tail leaves.
  function arrow(g, d) {
    const path = g.querySelector('path'), head = g.querySelector('polygon');
    const end = path.getPointAtLength(path.getTotalLength()), start = path.getPointAtLength(0);
    const tip = points(head).reduce((a, b) => (Math.hypot(a.x - end.x, a.y - end.y) >= Math.hypot(b.x - end.x, b.y - end.y) ? a : b));
    const nearest = (p, things) => things.reduce((best, t) => {
      const dist = fromOutline(t.r, p);
      return !best || dist < best.dist ? { ref: t.ref, dist, frame: !!t.frameOf } : best;
    }, null);
    const heads = d.boxes.map((b) => ({ ref: b.ref, r: b.r }))
      .concat(d.frames.map((f) => ({ ref: f.ref, r: f.r, frameOf: true })))
      .concat(d.ports.map((p) => ({ ref: p.frame, r: p.r, frameOf: true })));
    const to = nearest(tip, heads), from = nearest(start, d.boxes);
    return { from: from && from.dist < 3 ? from.ref : '?', to: to && to.dist < 3 ? to.ref : '?' };
  }

  function lit(d) {
    const out = [];
    for (const e of d.svg.querySelectorAll('.lit')) {
      if (e.tagName === 'polygon') {
        const g = e.closest('g.node');
        const cells = Array.from(g.querySelectorAll('polygon')).filter((p) => p.getAttribute('fill') === e.getAttribute('fill') || p === e);
        out.push(texts(g)[0] + ' in ' + cells.indexOf(e));
      } else if (e.classList.contains('edge')) {
        const a = arrow(e, d);
        out.push(a.from + ' -> ' + a.to);
      } else if (/^n\d+$/.test(e.id)) {
        out.push(texts(e)[0]);
      } else {
        const p = d.ports.find((q) => q.g === e);
        if (p) out.push(p.frame + (/^in \d+$/.test(p.label) ? ' ' + p.label : ' itself'));
      }
    }
    return out;
  }

  const result = { errors: window.orvorunCheckErrors || [], steps: [], keys: [] };
  const items = Array.from(document.querySelectorAll('#steps > li'));
  items.forEach((li, k) => {
    li.click();
    const d = drawing();
    result.steps.push({
      chosen: document.body.dataset.step === String(k) && li.classList.contains('current'),
      boxes: d.boxes.map((b) => [b.ref, b.text]),
      frames: d.frames.map((f) => f.ref),
      arrows: Array.from(d.svg.querySelectorAll('g.edge')).filter((g) => /^e/.test(g.id) && shown(g)).map((g) => {
        const a = arrow(g, d);
        return a.from + ' -> ' + a.to;
      }),
      untargeted: d.boxes.filter((b) => b.g.classList.contains('untargeted')).map((b) => b.ref),
      lit: lit(d),
    });
  });
  // The arrow keys step forward and back.
  items[0].click();
  for (const key of ['ArrowDown', 'ArrowRight', 'ArrowUp']) {
    document.dispatchEvent(new KeyboardEvent('keydown', { key, bubbles: true }));
    result.keys.push(document.body.dataset.step);
  }
  result.resources = performance.getEntriesByType('resource').map((e) => e.name);
  const pre = document.createElement('pre');
  pre.id = 'check-result';
  pre.textContent = JSON.stringify(result);
  document.body.appendChild(pre);
})();
