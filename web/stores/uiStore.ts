import { create } from 'zustand';

// Application-wide state that lives only as long as the page.
interface UiState {
  // The recording whose AI simplification runs, or null.
  simplifyingId: string | null;
  setSimplifyingId: (id: string | null) => void;
}

export const useUiStore = create<UiState>()((set) => ({
  simplifyingId: null,
  setSimplifyingId: (id) => set({ simplifyingId: id }),
}));
