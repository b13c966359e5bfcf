import { useCallback } from 'react';
import { useEditorStore } from './editorStore';
import type { EditorStep } from './types';
import { stepPicture } from './viewState';

// `stepPicture` over the page's current view state, hidden crops and cache.
export function usePictureOf(): (step: EditorStep) => string | null {
  const view = useEditorStore((s) => s.view);
  const hiddenCrops = useEditorStore((s) => s.hiddenCrops);
  const cropCache = useEditorStore((s) => s.cropCache);
  return useCallback((step) => stepPicture(step, view, hiddenCrops, cropCache), [view, hiddenCrops, cropCache]);
}

// A press inside a menu or on its button keeps the window from closing it.
export const keepMenuOpen = (e: { stopPropagation(): void }) => e.stopPropagation();
