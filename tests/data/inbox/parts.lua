-- Tessary Keepmark inbox, written by the Tessary desktop app; data generated at 2023-11-14T22:13:20.000Z.
-- The app replaces this file whole on every sync. Do not edit it.
TessaryKeepmarkInbox = {
	format = 2,
	generatedAt = 1700000000,
	acks = {
		["abc-123"] = {
			seq = 7,
			id = "loot:00000000000000aa",
		},
		def456 = {
			seq = 9,
			id = "x",
		},
	},
	parts = {
		roster = 2,
	},
	datasets = {
		small = {
			v = 1,
		},
		after = {
			true,
		},
	},
}
local F
F = function() TessaryKeepmarkInbox_Add("roster", {
	version = 1,
	names = {
		"N01",
		"N02",
		"N03",
		"N04",
		"N05",
		"N06",
		"N07",
		"N08",
		"N09",
		"N10",
		"N11",
		"N12",
		"N13",
		"N14",
		"N15",
	},
}) end F()
F = function() TessaryKeepmarkInbox_Add("roster", {
	names = {
		"N16",
		"N17",
		"N18",
		"N19",
		"N20",
	},
	empty = {},
	tags = {
		a = {
			1,
			2,
		},
		b = "x",
	},
}) end F()
