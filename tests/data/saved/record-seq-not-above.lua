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
			{
				["id"] = "loot:0000000000000005",
				["seq"] = 5,
				["at"] = 1767225900,
				["atMin"] = 1767225298,
				["atMax"] = 1767226502,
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
			}, -- [1]
			{
				["id"] = "loot:0000000000000004",
				["seq"] = 4,
				["at"] = 1767225840,
				["atMin"] = 1767225238,
				["atMax"] = 1767226442,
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
			}, -- [2]
			{
				["id"] = "loot:0000000000000006",
				["seq"] = 6,
				["at"] = 1767225960,
				["atMin"] = 1767225358,
				["atMax"] = 1767226562,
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
			}, -- [3]
		},
	},
}
