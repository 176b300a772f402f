import { Component, type ErrorInfo, type ReactNode } from "react";
import { Button, Notice, PageLayout } from "../components";
import { texts } from "../texts";

interface Props {
  children: ReactNode;
  onHome: () => void;
}

interface State {
  error: Error | null;
}

function asError(e: unknown): Error {
  return e instanceof Error ? e : new Error(String(e));
}

export function crashDetails(error: Error): string {
  return `${error.name}: ${error.message}\n${error.stack ?? ""}`;
}

// Catches a view that throws while rendering and shows the crash page in its place.
export class ViewErrorBoundary extends Component<Props, State> {
  override state: State = { error: null };

  static getDerivedStateFromError(error: unknown): State {
    return { error: asError(error) };
  }

  override componentDidCatch(error: unknown, info: ErrorInfo): void {
    console.error(texts.shell.crashLog, error, info.componentStack);
  }

  reload = () => this.setState({ error: null });

  home = () => {
    this.props.onHome();
    this.setState({ error: null });
  };

  copy = () => {
    const { error } = this.state;
    if (error) void navigator.clipboard?.writeText(crashDetails(error)).catch(() => {});
  };

  override render() {
    const { error } = this.state;
    if (!error) return this.props.children;
    const t = texts.common.errorBoundary;
    return (
      <PageLayout title={t.title} testId="screen-crash">
        <div className="crash-page">
          <Notice
            kind="error"
            title={t.title}
            actions={
              <>
                <Button variant="action" onClick={this.reload}>
                  {t.reload}
                </Button>
                <Button onClick={this.home}>{t.home}</Button>
                <Button variant="text" onClick={this.copy}>
                  {t.copyDetails}
                </Button>
              </>
            }
          >
            {t.text}
          </Notice>
          <pre className="crash-message selectable data">{error.message}</pre>
        </div>
      </PageLayout>
    );
  }
}
