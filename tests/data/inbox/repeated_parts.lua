-- Tessary Keepmark inbox, written by the Tessary desktop app; data generated at 2023-11-14T22:13:20.000Z.
-- The app replaces this file whole on every sync. Do not edit it.
TessaryKeepmarkInbox = {
	format = 2,
	generatedAt = 1700000000,
	acks = {},
	parts = {
		roster = 3,
	},
	datasets = {},
}
local F
F = function() TessaryKeepmarkInbox_Add("roster", {
	v = 2,
}) end F()
F = function() TessaryKeepmarkInbox_Add("roster", {
	list = {
		"x",
	},
}) end F()
F = function() TessaryKeepmarkInbox_Add("roster", {
	list = {
		"y",
	},
}) end F()
