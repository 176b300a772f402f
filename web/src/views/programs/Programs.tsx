import "./programs.css";
import { Route, Routes } from "react-router";
import { Board } from "./Board";
import { Detail } from "./Detail";

// "/programme" is the board, "/programme/<id>" the page of one program.
export default function Programs() {
  return (
    <Routes>
      <Route index element={<Board />} />
      <Route path=":id" element={<Detail />} />
    </Routes>
  );
}
