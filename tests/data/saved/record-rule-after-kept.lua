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
			}, -- [1]
			{
				["id"] = "loot:0000000000000002",
				["seq"] = 2,
				["at"] = 1767225720,
				["atMin"] = 1767225118,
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
		},
		["poll"] = {
			{
				["id"] = "poll:0000000000000003",
				["seq"] = 3,
				["at"] = 1767225780,
				["atMin"] = 1767225178,
				["atMax"] = 1767226382,
				["keyHash"] = "9f86d081884c7d65",
				["bucket"] = 490896,
				["occurrence"] = 1,
				["by"] = "Player-4395-0ABC1234",
				["pollId"] = "raidNight42",
				["op"] = "create",
				["question"] = "Which night suits the raid?",
				["kind"] = "member",
				["maxPicks"] = 3,
				["visibility"] = "public",
				["closesAt"] = 1767398580,
				["characterGuid"] = "Player-4395-0AAA1111",
				["characterName"] = "Mirelle",
			}, -- [1]
			{
				["id"] = "poll:0000000000000004",
				["seq"] = 4,
				["at"] = 1767225840,
				["atMin"] = 1767225238,
				["atMax"] = 1767226442,
				["keyHash"] = "9f86d081884c7d65",
				["bucket"] = 490896,
				["occurrence"] = 1,
				["by"] = "Player-4395-0ABC1234",
				["pollId"] = "raidNight42",
				["op"] = "create",
				["question"] = "Which night suits the raid?",
				["kind"] = "member",
				["maxPicks"] = 4,
				["visibility"] = "public",
				["closesAt"] = 1767398640,
				["characterGuid"] = "Player-4395-0AAA1111",
				["characterName"] = "Mirelle",
			}, -- [2]
		},
	},
}
