// The native side as the screens see it. See bridge.ts for the three calls,
// nativeState.ts for following native state. Tests take the fake native
// side from "./fake" and install it with setTransport.

export {
  callCommand,
  listenTo,
  readAppVersion,
  setTransport,
  stopListening,
  type EventHandler,
  type NativeEvent,
  type Unlisten,
} from "./bridge";
export { followNativeState, useNativeState, type Following, type NativeState } from "./nativeState";
export type { CommandArgs, Transport } from "./transport";
