import { useNavigate } from "react-router";
import { Button, PageLayout } from "../components";
import { texts } from "../texts";

export function NotFound() {
  const navigate = useNavigate();
  const t = texts.shell.notFound;
  return (
    <PageLayout title={t.title} testId="screen-not-found">
      <div className="not-found">
        <p className="t-read">{t.text}</p>
        <Button variant="action" onClick={() => navigate("/start")}>
          {t.home}
        </Button>
      </div>
    </PageLayout>
  );
}

// What a view shows while its files load: the frame, empty and marked busy.
export function ViewLoading() {
  return (
    <div className="page-layout">
      <header className="title-bar" />
      <main id="main" className="page-main" data-region="preview" aria-busy="true" tabIndex={-1} />
    </div>
  );
}
