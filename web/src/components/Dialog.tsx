import { X } from "lucide-react";
import { type KeyboardEvent, type ReactNode, useEffect, useId, useLayoutEffect, useRef, useState } from "react";
import { texts } from "../texts";
import { IconButton } from "./Button";

export interface DialogProps {
  open: boolean;
  title: ReactNode;
  onClose: () => void;
  dismissible?: boolean;
  wide?: boolean;
  children?: ReactNode;
  footer?: ReactNode;
  footerStart?: ReactNode;
  footerLead?: ReactNode;
  describedBy?: string;
  testId?: string;
  onKeyDown?: (event: KeyboardEvent<HTMLDialogElement>) => void;
  className?: string;
}

// A modal dialog on the native element. Esc never closes it behind the view's back: a
// dismissible dialog reports it through onClose, others ignore it.
export function Dialog({
  open,
  title,
  onClose,
  dismissible = true,
  wide,
  children,
  footer,
  footerStart,
  footerLead,
  describedBy,
  testId,
  onKeyDown,
  className,
}: DialogProps) {
  const ref = useRef<HTMLDialogElement>(null);
  const titleRef = useRef<HTMLHeadingElement>(null);
  const bodyRef = useRef<HTMLDivElement>(null);
  const opener = useRef<Element | null>(null);
  const titleId = useId();
  const [overflowing, setOverflowing] = useState(false);
  const latest = useRef({ dismissible, onClose });
  latest.current = { dismissible, onClose };

  useLayoutEffect(() => {
    const dialog = ref.current;
    if (!dialog) return;
    if (open && !dialog.open) {
      opener.current = document.activeElement;
      dialog.showModal();
      titleRef.current?.focus();
    } else if (!open && dialog.open) {
      dialog.close();
      const back = opener.current;
      opener.current = null;
      if (back instanceof HTMLElement && back.isConnected) back.focus();
    }
  }, [open]);

  useEffect(() => {
    const dialog = ref.current;
    if (!dialog) return;
    const onCancel = (event: Event) => {
      event.preventDefault();
      if (latest.current.dismissible) latest.current.onClose();
    };
    dialog.addEventListener("cancel", onCancel);
    return () => dialog.removeEventListener("cancel", onCancel);
  }, []);

  // Chromium closes a modal dialog on a second Esc even when cancel is prevented; the key is
  // handled here instead so the rule above always holds.
  const handleKeyDown = (event: KeyboardEvent<HTMLDialogElement>) => {
    onKeyDown?.(event);
    if (event.defaultPrevented) return;
    if (event.key === "Escape") {
      event.preventDefault();
      if (dismissible) onClose();
    }
  };

  useEffect(() => {
    const body = bodyRef.current;
    if (!body || !open) return;
    const check = () => setOverflowing(body.scrollHeight - body.clientHeight > 1);
    check();
    if (typeof ResizeObserver === "undefined") return;
    const observer = new ResizeObserver(check);
    observer.observe(body);
    for (const child of Array.from(body.children)) observer.observe(child);
    return () => observer.disconnect();
  }, [open, children]);

  const hasFooter = Boolean(footer || footerStart || footerLead);
  return (
    <dialog
      ref={ref}
      className={["dialog", wide && "dialog-wide", className].filter(Boolean).join(" ")}
      aria-labelledby={titleId}
      aria-describedby={describedBy}
      data-testid={testId}
      onKeyDown={handleKeyDown}
    >
      {open && (
        <>
          <header className="dialog-head">
            <h2 id={titleId} ref={titleRef} tabIndex={-1} className="dialog-title t-title">
              {title}
            </h2>
            {dismissible && <IconButton icon={X} label={texts.common.close} bare onClick={onClose} />}
          </header>
          <div
            ref={bodyRef}
            className="dialog-body"
            tabIndex={overflowing ? 0 : undefined}
            role={overflowing ? "region" : undefined}
            aria-labelledby={overflowing ? titleId : undefined}
          >
            {children}
          </div>
          {hasFooter && (
            <footer className="dialog-foot">
              {footerLead && <div className="dialog-foot-lead">{footerLead}</div>}
              {footerStart && <div className="dialog-foot-start">{footerStart}</div>}
              <div className="dialog-foot-buttons">{footer}</div>
            </footer>
          )}
        </>
      )}
    </dialog>
  );
}
