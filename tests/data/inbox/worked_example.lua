-- Tessary Keepmark inbox, written by the Tessary desktop app; data generated at 2023-11-14T22:13:20.000Z.
-- The app replaces this file whole on every sync. Do not edit it.
TessaryKeepmarkInbox = {
	format = 2,
	generatedAt = 1700000000,
	acks = {
		abc12345 = {
			seq = 42,
			id = "loot:0123456789abcdef",
		},
	},
	datasets = {
		mains = {
			version = 1,
			members = {
				{
					name = "Ana",
					main = true,
				},
			},
		},
	},
}
