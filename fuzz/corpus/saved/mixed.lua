TessaryKeepmarkDB = {
	["schema"] = 1,
	["addonVersion"] = "1.4.2",
	["installId"] = "q3V9xK2mP0aZr7Tb",
	["createdAt"] = 1700000000,
	["lastWriteAt"] = 1767312000,
	["seq"] = 40,
	["sync"] = {
		["ackSeq"] = 3,
		["previousInstallIds"] = {
			"abcdefgh", -- [1]
		},
	},
	["streamsMeta"] = {
		["loot"] = {
			["dropped"] = 2,
			["lastDroppedSeq"] = 1,
		},
	},
	["selftest"] = {
		["loadFailureSuspected"] = true,
	},
	["characters"] = {
		["Player-4395-0ABC1234"] = {
			["guid"] = "Player-4395-0ABC1234",
			["name"] = "Ayla",
			["level"] = 60,
			["firstSeenAt"] = 1700000000,
			["lastSeenAt"] = 1767225600,
			["snapshots"] = {
				["identity"] = {
					["capturedAt"] = 1767225600,
					["capturedBy"] = "Player-4395-0ABC1234",
					["name"] = "Ayla",
					["firstName"] = "Ayla",
				},
				["whispers"] = {
					["capturedAt"] = 1767225600,
				},
			},
		},
		["Player-4395-0DEF5678"] = {
			["guid"] = "Player-4395-0DEF5678",
			["name"] = "Brannoc",
			["level"] = 60,
			["firstSeenAt"] = 1700000000,
			["lastSeenAt"] = 1767225600,
		},
	},
	["guilds"] = {
		["club-4711"] = {
			["name"] = "Tessary",
			["clubId"] = "4711",
		},
	},
	["streams"] = {
		["loot"] = {
			{
				["id"] = "loot:0000000000000003",
				["seq"] = 3,
				["at"] = 1767225780,
				["atMin"] = 1767225178,
				["atMax"] = 1767226382,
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
				["by"] = "Player-4395-0DEF5678",
				["kind"] = "award",
				["itemId"] = 16922,
				["link"] = "[Leggings of Transcendence]",
				["normItem"] = "item:16922::::::::60:::::",
				["awardKey"] = "award:16922:Mirelle:2026-01-01:1",
				["source"] = "council",
				["sourceRef"] = "lc_thread:00112233aabbccdd",
				["winner"] = {
					["name"] = "Mirelle",
					["guid"] = "Player-4395-0AAA1111",
				},
				["awardedBy"] = "Brannoc",
				["response"] = "Main spec",
				["reason"] = "Best in slot for the main healer",
			}, -- [2]
		},
		["bank_target"] = {
			{
				["id"] = "bank_target:0000000000000005",
				["seq"] = 5,
				["at"] = 1767225900,
				["atMin"] = 1767225298,
				["atMax"] = 1767226502,
				["keyHash"] = "9f86d081884c7d65",
				["bucket"] = 490896,
				["occurrence"] = 1,
				["by"] = "Player-4395-0ABC1234",
				["guild"] = "club-4711",
				["itemId"] = 13444,
				["target"] = 40,
				["characterGuid"] = "Player-4395-0AAA1111",
				["characterName"] = "Mirelle",
			}, -- [1]
		},
		["session"] = {
			{
				["id"] = "session:0000000000000006",
				["seq"] = 6,
				["at"] = 1767225960,
				["atMin"] = 1767225358,
				["atMax"] = 1767226562,
				["keyHash"] = "9f86d081884c7d65",
				["bucket"] = 490896,
				["occurrence"] = 1,
				["by"] = "Player-4395-0ABC1234",
				["guid"] = "Player-4395-0ABC1234",
				["activeSeconds"] = 5400,
				["afkSeconds"] = 300,
				["dndSeconds"] = 60,
				["bothSeconds"] = 0,
				["unreadableSeconds"] = 12,
				["reloads"] = 2,
				["flagSpans"] = {
					{
						["s"] = 1200,
						["e"] = 1500,
						["afk"] = true,
						["dnd"] = true,
					}, -- [1]
					{
						["s"] = 3000,
						["e"] = 3060,
						["dnd"] = true,
					}, -- [2]
				},
				["flagSpansOmitted"] = 1,
				["ended"] = "unknown",
				["endAtMin"] = 1767225360,
			}, -- [1]
		},
		["marks"] = {
			{
				["id"] = "marks:0000000000000007",
				["seq"] = 7,
				["at"] = 1767226020,
				["by"] = "Player-4395-0ABC1234",
				["note"] = "x",
				["w"] = 1.5,
			}, -- [1]
		},
		["chat"] = {
			{
				["text"] = "hi",
			}, -- [1]
		},
	},
}
TessaryKeepmarkChatLog = {
	["lines"] = {
		"[20:00] Ayla: sim request", -- [1]
	},
}
