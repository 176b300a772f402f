// One panel of the start page: a section named by its heading, with an optional line beside the
// heading (a path, a link to all).
import type { ReactNode } from "react";

export function StartPanel({ id, title, className, aside, children }: { id: string; title: string; className?: string; aside?: ReactNode; children: ReactNode }) {
  const heading = (
    <h2 id={id} className="t-section">
      {title}
    </h2>
  );
  return (
    <section className={className ? `start-panel ${className}` : "start-panel"} aria-labelledby={id}>
      {aside === undefined ? (
        heading
      ) : (
        <header className="start-panel-head">
          {heading}
          {aside}
        </header>
      )}
      {children}
    </section>
  );
}
