import { cleanup, render, screen } from "@testing-library/react";
import { afterEach, expect, test } from "vitest";

import { ScreenRoot } from "./ScreenRoot";

afterEach(cleanup);

test("the splash shows the logo as the page's level-one heading", () => {
  render(<ScreenRoot />);
  const heading = screen.getByRole("heading", { level: 1 });
  const logo = screen.getByRole("img", { name: "Tessary" });
  expect(heading.contains(logo)).toBe(true);
  expect(logo.getAttribute("width")).toBe("224");
  expect(logo.getAttribute("height")).toBe("188");
  expect(logo.getAttribute("src")).toMatch(/tessary-logo.*\.svg$/);
});
