// A page of every shared widget, for the browser tests only; it is not part
// of the program's build.
import "../../src/index.css";

import { createRoot } from "react-dom/client";

import { Gallery } from "./Gallery";

createRoot(document.getElementById("root")!).render(<Gallery />);
