TessaryKeepmarkDB = {
	["schema"] = 1,
	["addonVersion"] = "1.4.2",
	["installId"] = "q3V9xK2mP0aZr7Tb",
	["createdAt"] = 1700000000,
	["lastWriteAt"] = 1767312000,
	["seq"] = 100,
	["sync"] = {
		["ackSeq"] = 10,
	},
	["streamsMeta"] = {
	},
	["selftest"] = {
	},
	["characters"] = {
		["Player-4395-0ABC1234"] = {
			["guid"] = "Player-4395-0ABC1234",
			["name"] = "Ayla",
			["classFile"] = "DRUID",
			["level"] = 60,
			["firstSeenAt"] = 1700000000,
			["lastSeenAt"] = 1767225600,
		},
	},
	["guilds"] = {
	},
	["streams"] = {
		["loot"] = {
			[2] = {
				["id"] = "loot:0000000000000001",
				["seq"] = 1,
				["at"] = 1767225660,
				["atMin"] = 1767225058,
				["atMax"] = 1767226262,
				["keyHash"] = "9f86d081884c7d65",
				["bucket"] = 490896,
				["occurrence"] = 1,
				["by"] = "Player-4395-0ABC1234",
				["kind"] = "loot",
				["itemId"] = 17076,
				["link"] = "[Bonereaver's Edge]",
				["normItem"] = "item:17076::::::::60:::::",
				["quantity"] = 1,
				["quality"] = 4,
				["recipient"] = {
					["name"] = "Brannoc",
					["guid"] = "Player-4395-0DEF5678",
				},
				["evidence"] = {
					"history", -- [1]
					"encounter", -- [2]
				},
				["roll"] = 98,
				["instance"] = {
					["id"] = 409,
					["name"] = "Molten Core",
					["type"] = "raid",
					["difficultyId"] = 9,
				},
				["mapId"] = 409,
				["zone"] = "Molten Core",
				["encounterId"] = 672,
				["observed"] = "live",
				["boss"] = "Ragnaros",
			},
		},
	},
}
