import { create } from 'zustand';
import { createJSONStorage, persist } from 'zustand/middleware';

// The signed-in account of the Sarvik web service, kept across restarts.
export interface SiteUser {
  id: string;
  email: string;
  display_name: string | null;
  bio: string | null;
  avatar: string | null;
  token: string;
}

interface AuthState {
  siteUser: SiteUser | null;
  siteToken: string | null;
  setAuth: (user: SiteUser, token: string) => void;
  clearAuth: () => void;
  isLoggedIn: () => boolean;
}

export const AUTH_STORAGE_KEY = 'sarvik-auth-storage';

export const useAuthStore = create<AuthState>()(
  persist(
    (set, get) => ({
      siteUser: null,
      siteToken: null,
      setAuth: (user, token) => set({ siteUser: user, siteToken: token }),
      clearAuth: () => set({ siteUser: null, siteToken: null }),
      isLoggedIn: () => !!get().siteToken && !!get().siteUser,
    }),
    {
      name: AUTH_STORAGE_KEY,
      storage: createJSONStorage(() => localStorage),
      partialize: (s) => ({ siteUser: s.siteUser, siteToken: s.siteToken }),
    },
  ),
);
