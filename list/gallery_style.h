// The style sheet of the gallery page, kept apart from the markup.
#ifndef RIVTEX_LIST_GALLERY_STYLE_H
#define RIVTEX_LIST_GALLERY_STYLE_H

namespace rivtex::list {

// Textures are 64 x 64 and drawn at 3 x; the markup repeats these sizes as
// width and height attributes so the layout holds before any image loads.
constexpr int kDrawnSide = 192;

// A raw string that ends at )css", so quotes in the rules need no escapes. Sizes depend on each
// other: with border-box sizing, a .frame of 194px has room for the 192px image and a 1px border
// on each side, and the columns of .textures are 194px to match. The image size equals kDrawnSide
// and must change with it. With 32 columns in .cells, the 192 character entries fill six rows and
// the 64 wheel entries two; the lines between cells are the grid's own background showing through
// its 1px gaps.
constexpr const char *kGalleryStyle = R"css(
:root {
  color-scheme: light;
  --ink: #1c2230; --muted: #5d6678; --line: #dfe3ea; --page: #f4f5f8; --card: #ffffff;
  --accent: #2c5bd6; --repeat: #8a4b00; --repeat-bg: #fff1d6;
  --checker: conic-gradient(#e4e7ed 25%, #ffffff 0 50%, #e4e7ed 0 75%, #ffffff 0);
}
* { box-sizing: border-box; }
body {
  margin: 0; background: var(--page); color: var(--ink);
  font: 15px/1.5 system-ui, -apple-system, "Segoe UI", Roboto, "Noto Sans", "DejaVu Sans", sans-serif;
}
header { background: var(--card); border-bottom: 1px solid var(--line);
  padding: 20px clamp(12px, 4vw, 40px) 16px; }
header > * { max-width: 1360px; margin-left: auto; margin-right: auto; }
h1 { font-size: 1.45rem; margin-top: 0; margin-bottom: 6px; font-weight: 650; }
h1 small { color: var(--muted); font-weight: 400; font-size: 1rem; }
.mono, figcaption, .legend { font-family: ui-monospace, "DejaVu Sans Mono", Menlo, Consolas, monospace; }
.rom { font-size: 13px; margin-top: 0; margin-bottom: 2px; overflow-wrap: anywhere; }
.summary { font-size: 13px; color: var(--muted); margin-top: 0; margin-bottom: 0; overflow-wrap: anywhere; }
nav { display: flex; flex-wrap: wrap; gap: 6px; margin-top: 14px; }
nav a { font: 13px ui-monospace, "DejaVu Sans Mono", monospace; color: var(--accent);
  text-decoration: none; border: 1px solid var(--line); border-radius: 999px; padding: 2px 10px;
  background: var(--page); }
nav a:hover, nav a:focus { border-color: var(--accent); }
main { max-width: 1360px; margin: 0 auto; padding: 4px clamp(12px, 4vw, 40px) 32px; }
section { background: var(--card); border: 1px solid var(--line); border-radius: 12px;
  padding: 16px clamp(12px, 2.5vw, 24px) 20px; margin-top: 20px;
  box-shadow: 0 1px 2px rgba(20, 30, 50, 0.05); }
h2 { font-size: 1.1rem; margin: 0 0 10px; font-weight: 600; }
h2 .count { color: var(--muted); font-weight: 400; font-size: 0.95rem; }
.strip { max-width: 512px; }
.cells { display: grid; grid-template-columns: repeat(32, 1fr); gap: 1px; padding: 1px;
  background: var(--line); border-radius: 4px; }
.cells.wheel { margin-top: 4px; }
.cells span { aspect-ratio: 1; min-width: 0; }
.cells .clear, .frame { background-color: #ffffff; background-image: var(--checker); background-size: 8px 8px; }
.legend { font-size: 11px; color: var(--muted); margin-top: 4px; }
.textures { display: grid; grid-template-columns: repeat(auto-fill, 194px); gap: 18px 16px;
  justify-content: start; margin-top: 16px; }
@media (max-width: 460px) { .textures { justify-content: center; } }
figure { margin: 0; }
.frame { width: 194px; height: 194px; border: 1px solid var(--line); border-radius: 6px; overflow: hidden; }
.frame img { display: block; width: 192px; height: 192px; image-rendering: pixelated; }
figure.repeats .frame { border-color: #e8b563; }
figcaption { font-size: 12px; margin-top: 5px; display: flex; flex-wrap: wrap; gap: 2px 8px; }
figcaption .packed { color: var(--muted); }
.repeat { color: var(--repeat); background: var(--repeat-bg); border-radius: 4px; padding: 0 5px; }
.missing { width: 192px; height: 192px; display: flex; flex-direction: column; align-items: center;
  justify-content: center; gap: 4px; color: var(--muted); font-weight: 600; letter-spacing: 0.02em;
  background: repeating-linear-gradient(45deg, #f3f4f7 0 10px, #eaecf1 10px 20px); }
.missing small { font-weight: 400; font-size: 12px; }
.empty { color: var(--muted); }
footer { max-width: 1360px; margin: 0 auto; padding: 0 clamp(12px, 4vw, 40px) 28px;
  color: var(--muted); font-size: 12px; }
)css";

}  // namespace rivtex::list

#endif
