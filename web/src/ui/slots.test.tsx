import { cleanup, render, screen } from "@testing-library/react";
import { afterEach, expect, test, vi } from "vitest";

import { Button } from "./Button";
import { Chevron } from "./Chevron";
import { Menu, MenuContent, MenuItem, MenuLabel, MenuSeparator, MenuTrigger } from "./Menu";
import { Spinner } from "./Spinner";
import { Switch } from "./Switch";

afterEach(cleanup);

const slot = (name: string) => document.querySelector<HTMLElement>(`[data-slot="${name}"]`)!;

test("a button carries its slot, look and the caller's attributes; the caller's classes win", () => {
  const onClick = vi.fn();
  render(
    <Button variant="outline" size="main" className="rounded-control h-12" aria-busy="true" title="Sync" onClick={onClick}>
      Sync now
    </Button>,
  );
  const button = screen.getByRole("button", { name: "Sync now" });
  expect(button).toBe(slot("button"));
  expect(button.dataset.variant).toBe("outline");
  expect(button.dataset.size).toBe("main");
  expect(button.getAttribute("aria-busy")).toBe("true");
  expect(button.title).toBe("Sync");
  expect(button.className).toMatch(/\brounded-control\b/);
  expect(button.className).not.toMatch(/\brounded-card\b/);
  expect(button.className).toMatch(/\bh-12\b/);
  expect(button.className).not.toMatch(/\bh-11\b/);
  button.click();
  expect(onClick).toHaveBeenCalled();
});

test("a button with no variant or size takes the defaults", () => {
  render(<Button>Next</Button>);
  expect(slot("button").dataset.variant).toBe("default");
  expect(slot("button").dataset.size).toBe("default");
});

test("the spinner is hidden from assistive technology and the caller's colour wins", () => {
  render(<Spinner className="text-primary size-6" />);
  const spinner = slot("spinner");
  expect(spinner.getAttribute("aria-hidden")).toBe("true");
  expect(spinner.getAttribute("class")).toContain("size-6");
  expect(spinner.getAttribute("class")).not.toContain("size-4");
});

test("the chevron appends the caller's classes as they stand", () => {
  render(<Chevron className="size-3" />);
  expect(slot("chevron").getAttribute("class")).toBe("size-4 shrink-0 size-3");
});

test("the switch and its thumb carry their slots and size", () => {
  render(<Switch id="s" size="sm" checked onCheckedChange={() => {}} className="w-7" />);
  const track = screen.getByRole("switch");
  expect(track).toBe(slot("switch"));
  expect(track.dataset.size).toBe("sm");
  expect(track.id).toBe("s");
  expect(track.className).toMatch(/\bw-7\b/);
  expect(slot("switch-thumb").dataset.state).toBe("checked");
});

test("an open menu's parts carry their slots; choosing an item asks to close", () => {
  const onOpenChange = vi.fn();
  const onSelect = vi.fn();
  render(
    <Menu open onOpenChange={onOpenChange}>
      <MenuTrigger asChild>
        <Button variant="ghost">Account</Button>
      </MenuTrigger>
      <MenuContent className="min-w-56">
        <MenuLabel>Signed in</MenuLabel>
        <MenuSeparator />
        <MenuItem onSelect={onSelect}>Sign out</MenuItem>
      </MenuContent>
    </Menu>,
  );
  expect(slot("dropdown-menu-trigger").getAttribute("aria-expanded")).toBe("true");
  expect(slot("dropdown-menu-content").className).toMatch(/\bmin-w-56\b/);
  expect(slot("dropdown-menu-content").className).not.toMatch(/\bmin-w-40\b/);
  expect(slot("dropdown-menu-label").textContent).toBe("Signed in");
  expect(slot("dropdown-menu-separator")).toBeTruthy();
  screen.getByRole("menuitem", { name: "Sign out" }).click();
  expect(onSelect).toHaveBeenCalled();
  expect(onOpenChange).toHaveBeenCalledWith(false);
});
