// Commands of the fake native side whose answers a test gives one by one, as
// the screens' tests share them.
export { holdCalls, type HeldCall } from "./game/fixtures";
