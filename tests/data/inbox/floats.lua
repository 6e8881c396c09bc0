-- Tessary Keepmark inbox, written by the Tessary desktop app; data generated at 2023-11-14T22:13:20.000Z.
-- The app replaces this file whole on every sync. Do not edit it.
TessaryKeepmarkInbox = {
	format = 2,
	generatedAt = 1700000000,
	acks = {},
	datasets = {
		floats = {
			1e+21,
			100000000000000000000,
			0.000001,
			1e-7,
			2,
			0,
			5e-324,
			1.7976931348623157e+308,
			1500,
			12.5,
			0.0015,
		},
	},
}
