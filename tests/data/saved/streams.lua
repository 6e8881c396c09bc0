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
		["club-123"] = {
			["name"] = "Tessary",
			["clubId"] = "123",
		},
	},
	["streams"] = {
		["bank_target"] = {
			{
				["id"] = "bank_target:0000000000000001",
				["seq"] = 1,
				["at"] = 1767225660,
				["atMin"] = 1767225058,
				["atMax"] = 1767226262,
				["keyHash"] = "9f86d081884c7d65",
				["bucket"] = 490896,
				["occurrence"] = 1,
				["by"] = "Player-4395-0ABC1234",
				["guild"] = "club-123",
				["itemId"] = 13444,
				["target"] = 40,
				["characterGuid"] = "Player-4395-0AAA1111",
				["characterName"] = "Mirelle",
			}, -- [1]
			{
				["id"] = "bank_target:0000000000000002",
				["seq"] = 2,
				["at"] = 1767225720,
				["atMin"] = 1767225118,
				["atMax"] = 1767226322,
				["keyHash"] = "9f86d081884c7d65",
				["bucket"] = 490896,
				["occurrence"] = 1,
				["by"] = "Player-4395-0ABC1234",
				["guild"] = "club-999",
				["itemId"] = 13444,
				["target"] = 40,
				["characterGuid"] = "Player-4395-0AAA1111",
				["characterName"] = "Mirelle",
			}, -- [2]
			{
				["id"] = "bank_target:0000000000000003",
				["seq"] = 3,
				["at"] = 1767225780,
				["atMin"] = 1767225178,
				["atMax"] = 1767226382,
				["keyHash"] = "9f86d081884c7d65",
				["bucket"] = 490896,
				["occurrence"] = 1,
				["by"] = "Player-4395-0ABC1234",
				["guild"] = "tessary",
				["itemId"] = 13444,
				["target"] = 40,
				["characterGuid"] = "Player-4395-0AAA1111",
				["characterName"] = "Mirelle",
			}, -- [3]
		},
		["custom_marks"] = {
			{
				["id"] = "custom_marks:0000000000000004",
				["seq"] = 4,
				["at"] = 1767225600,
				["by"] = "Player-4395-0ABC1234",
				["weight"] = 2,
				["note"] = "never uploaded",
				["deep"] = {
					["text"] = "never uploaded",
					["n"] = 1.5,
				},
			}, -- [1]
		},
		["empty_marks"] = {
		},
		["whispers"] = {
			{
				["text"] = "psst",
			}, -- [1]
		},
		["guildChat"] = 5,
	},
}
