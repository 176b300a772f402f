import { AlertTriangle, Check, Circle, CircleAlert, CircleCheck, Info, OctagonAlert, X } from "lucide-react";
import type { ReactNode } from "react";
import type { StatusKind } from "../model/status";
import { clamp } from "../texts";

export type { StatusKind };

const STATUS_ICONS = { ok: Check, warn: AlertTriangle, error: X, open: Circle, info: Info, plain: Circle } as const;

export function StatusWord({ kind, children, textColor }: { kind: StatusKind; children: ReactNode; textColor?: boolean }) {
  const Icon = STATUS_ICONS[kind];
  return (
    <span className={`status-word status-${kind}${textColor ? " status-text-colour" : ""}`}>
      <Icon size={16} aria-hidden />
      {children != null && <strong>{children}</strong>}
    </span>
  );
}

export type VerdictKind = "ok" | "warn" | "error" | "open";

export function Verdict({ kind, word, count }: { kind: VerdictKind; word: string; count?: ReactNode }) {
  const Icon = STATUS_ICONS[kind];
  return (
    <div className={`verdict verdict-${kind}`} role="status">
      <Icon size={28} aria-hidden />
      <span className="t-verdict">{word}</span>
      {count !== undefined && <span className="verdict-count data">{count}</span>}
    </div>
  );
}

export type NoticeKind = "error" | "warn" | "ok" | "info";

const NOTICE_ICONS = { error: OctagonAlert, warn: CircleAlert, ok: CircleCheck, info: Info } as const;

export interface NoticeProps {
  kind?: NoticeKind;
  title: ReactNode;
  children?: ReactNode;
  actions?: ReactNode;
  role?: string;
  testId?: string;
}

export function Notice({ kind = "info", title, children, actions, role, testId }: NoticeProps) {
  const Icon = NOTICE_ICONS[kind];
  return (
    <div className={`notice notice-${kind}`} role={role ?? (kind === "error" ? "alert" : undefined)} data-testid={testId}>
      <Icon size={20} aria-hidden className="notice-icon" fill="currentColor" stroke="var(--panel)" />
      <div className="notice-main">
        <strong className="notice-title">{title}</strong>
        {children !== undefined && <div className="notice-text t-meta">{children}</div>}
        {actions && <div className="notice-actions">{actions}</div>}
      </div>
    </div>
  );
}

export function EmptyState({ heading, children, actions }: { heading?: ReactNode; children: ReactNode; actions?: ReactNode }) {
  return (
    <div className="empty-state">
      {heading && <h3 className="t-section">{heading}</h3>}
      <p>{children}</p>
      {actions && <div className="empty-state-actions">{actions}</div>}
    </div>
  );
}

export interface ProgressBarProps {
  value: number | null;
  label: string;
  valueText?: string;
  thin?: boolean;
}

// What a progress bar tells assistive technology; without a known percentage it
// has no value, which reads as "busy".
export function progressbarProps(label: string, percent: number | null, valueText?: string) {
  return {
    role: "progressbar",
    "aria-label": label,
    "aria-valuemin": 0,
    "aria-valuemax": 100,
    "aria-valuenow": percent ?? undefined,
    "aria-valuetext": valueText,
  } as const;
}

export function ProgressBar({ value, label, valueText, thin }: ProgressBarProps) {
  const known = value !== null && Number.isFinite(value);
  const fraction = known ? clamp(value, 0, 1) : 0;
  const percent = Math.round(fraction * 100);
  return (
    <div className={`progress${thin ? " progress-thin" : ""}`} {...progressbarProps(label, known ? percent : null, valueText)}>
      <div className="progress-fill" style={{ width: `${fraction * 100}%` }} />
    </div>
  );
}

export interface Fact {
  label: ReactNode;
  value: ReactNode;
  sub?: ReactNode;
}

export function FactList({ facts }: { facts: Fact[] }) {
  return (
    <dl className="fact-list">
      {facts.map((f, i) => (
        <div className="fact-row" key={i}>
          <dt className="t-label">{f.label}</dt>
          <dd>
            {f.value}
            {f.sub !== undefined && <div className="fact-sub t-meta">{f.sub}</div>}
          </dd>
        </div>
      ))}
    </dl>
  );
}

export interface MeasureItem {
  label?: ReactNode;
  value: ReactNode;
  newLine?: boolean;
}

export function MeasureStrip({
  items,
  noLabels,
  stacked,
  groupLabel,
}: {
  items: MeasureItem[];
  noLabels?: boolean;
  stacked?: boolean;
  groupLabel?: string;
}) {
  return (
    <div className={`measure-strip${stacked ? " measure-strip-stacked" : ""}`} role={groupLabel ? "group" : undefined} aria-label={groupLabel}>
      {items.map((item, i) => (
        <span className={`measure-item${item.newLine ? " measure-newline" : ""}`} key={i}>
          {i > 0 && !item.newLine && !stacked && (
            <span className="measure-sep" aria-hidden>
              ·
            </span>
          )}
          {!noLabels && item.label !== undefined && <span className="t-label">{item.label}</span>}
          <span className="data">{item.value}</span>
        </span>
      ))}
    </div>
  );
}
