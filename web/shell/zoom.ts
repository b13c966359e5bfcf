// The page's own zoom: the body is scaled so that the chosen font size reads
// as the 14 px the style sheet is drawn for.

export const FONT_SIZE_KEY = 'fontSize';
export const BASE_FONT_SIZE = 14;

// The zoom for a stored font size, as a CSS percentage. A value that is no
// number gives an invalid zoom, which the browser ignores (100 %).
export function zoomForFontSize(stored: string | null): string {
  const size = parseInt(stored ?? String(BASE_FONT_SIZE), 10);
  return `${(size / BASE_FONT_SIZE) * 100}%`;
}

export function applyZoom(stored: string | null = localStorage.getItem(FONT_SIZE_KEY)) {
  (document.body.style as CSSStyleDeclaration & { zoom: string }).zoom = zoomForFontSize(stored);
}
