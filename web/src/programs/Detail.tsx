import { useParams } from "react-router";
import { PageLayout } from "../components";
import { texts } from "../texts";

export function Detail() {
  const { id } = useParams();
  return <PageLayout title={texts.programs.title} testId="screen-program-detail" context={id} />;
}
