import { cleanup, render, screen, waitFor } from "@testing-library/react";
import { afterEach, expect, test, vi } from "vitest";

import { flavorLabel } from "../game/flavor";
import { AddonStep } from "./AddonStep";

afterEach(cleanup);

test("the stand-in step focuses its heading and finishes on the next frame, once", async () => {
  const onDone = vi.fn();
  render(<AddonStep onDone={onDone} whenGone={() => null} gameName={flavorLabel} />);
  expect(document.activeElement).toBe(screen.getByRole("heading", { name: "Tessary Keepmark" }));
  expect(onDone).not.toHaveBeenCalled();
  await waitFor(() => expect(onDone).toHaveBeenCalledTimes(1));
});

test("a step gone before its frame does not finish", async () => {
  const onDone = vi.fn();
  const { unmount } = render(<AddonStep onDone={onDone} whenGone={() => null} gameName={flavorLabel} />);
  unmount();
  await new Promise((resolve) => setTimeout(resolve, 50));
  expect(onDone).not.toHaveBeenCalled();
});
