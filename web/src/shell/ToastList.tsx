import { X } from "lucide-react";
import { IconButton, Button } from "../components";
import { useToasts } from "../store";
import { texts } from "../texts";

export function ToastList() {
  const toasts = useToasts((s) => s.toasts);
  const dismiss = useToasts((s) => s.dismiss);
  return (
    <section className="toast-list" aria-label={texts.shell.toasts}>
      {toasts.map((t) => (
        <div
          key={t.id}
          className={`toast toast-${t.kind}`}
          role={t.kind === "error" ? "alert" : "status"}
          data-testid={`toast-${t.kind}`}
        >
          <span className="toast-text">{t.text}</span>
          {t.actionLabel && t.onAction && (
            <Button variant="text" small onClick={t.onAction}>
              {t.actionLabel}
            </Button>
          )}
          <IconButton icon={X} label={texts.common.close} bare onClick={() => dismiss(t.id)} />
        </div>
      ))}
    </section>
  );
}
