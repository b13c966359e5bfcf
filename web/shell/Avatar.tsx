import { useState } from 'react';
import { cacheAvatar, cachedAvatar } from '../services/avatarCache';
import { avatarUrl, defaultAvatarUrl } from '../services/site';
import type { SiteUser } from '../stores/authStore';

export interface AvatarPicture {
  src: string;
  // The website's default picture is shown (no avatar, or it failed to load).
  fallback: boolean;
  onLoad: () => void;
  onError: () => void;
  // Tries the user's own picture again after it failed.
  retry: () => void;
}

// The user's avatar: the cached picture, else the website's file (cached once
// it loads), else the default picture, which stays until the user or the
// avatar changes.
export function useAvatarPicture(user: SiteUser | null): AvatarPicture {
  const id = user?.id ?? '';
  const file = user?.avatar ?? '';
  const key = `${id}/${file}`;
  const [failed, setFailed] = useState<string | null>(null);
  const cached = id && file ? cachedAvatar(id, file) : null;
  const fallback = !id || !file || failed === key;
  return {
    src: fallback ? defaultAvatarUrl() : (cached ?? avatarUrl(id, file)),
    fallback,
    onLoad: () => {
      if (!fallback && !cached) cacheAvatar(id, file);
    },
    onError: () => {
      if (!fallback) setFailed(key);
    },
    retry: () => setFailed(null),
  };
}

// The picture itself; `fallbackClass` marks the default picture (which some
// places put on a coloured ground).
export function AvatarImage({ picture, size, className, fallbackClass }: { picture: AvatarPicture; size: number; className: string; fallbackClass?: string }) {
  return (
    <img
      className={picture.fallback && fallbackClass ? `${className} ${fallbackClass}` : className}
      src={picture.src}
      width={size}
      height={size}
      alt=""
      draggable={false}
      onLoad={picture.onLoad}
      onError={picture.onError}
    />
  );
}

// The name an account is shown by where there is room for one.
export function shownName(user: SiteUser): string {
  return user.display_name || user.email.split('@')[0] || user.id.slice(-8) || '?';
}
