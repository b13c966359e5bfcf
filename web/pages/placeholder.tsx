import type { ReactNode } from 'react';

// A page's frame until the page itself is built.
export function PlaceholderPage({ title, children }: { title: string; children?: ReactNode }) {
  return (
    <div className="page">
      <div className="page-header">
        <h1>{title}</h1>
      </div>
      {children}
    </div>
  );
}
