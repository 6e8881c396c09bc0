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
		[1] = {
			["guid"] = "Player-1-0001",
			["name"] = "One",
			["classFile"] = "DRUID",
			["level"] = 60,
			["firstSeenAt"] = 1700000000,
			["lastSeenAt"] = 1767225600,
		},
		["Player-4395-0ABC1234"] = {
			["guid"] = "Player-4395-0ABC1234",
			["name"] = "Ayla",
			["classFile"] = "DRUID",
			["level"] = 60,
			["firstSeenAt"] = 1700000000,
			["lastSeenAt"] = 1767225600,
			["snapshots"] = {
				["identity"] = {
					["capturedAt"] = 1767225600,
					["capturedBy"] = "Player-4395-0ABC1234",
					["name"] = "Ayla-Mirage",
					["firstName"] = "Ayla",
					["motd"] = "raid at eight",
				},
				["chat_history"] = {
					["lines"] = {
						"hello", -- [1]
					},
				},
				["ui_layout"] = {
					["capturedAt"] = 1767225600,
					["capturedBy"] = "Player-4395-0ABC1234",
					["frames"] = {
						"player", -- [1]
						"target", -- [2]
					},
					["note"] = "never uploaded",
				},
				["bank"] = {
					["capturedAt"] = 1767225600,
					["capturedBy"] = "Player-4395-0DEF5678",
					["containers"] = {
						{
							["container"] = -1,
							["size"] = 28,
							["items"] = {
							},
						}, -- [1]
					},
				},
				["inventory"] = {
					["capturedAt"] = 1767225600,
					["capturedBy"] = "Player-4395-0ABC1234",
					["bags"] = {
					},
				},
			},
		},
		["Player-4395-0CCC0003"] = {
			["guid"] = "Player-4395-0CCC0004",
			["name"] = "Carrow",
			["classFile"] = "DRUID",
			["level"] = 60,
			["firstSeenAt"] = 1700000000,
			["lastSeenAt"] = 1767225600,
		},
		["Player-4395-0DDD0004"] = {
			["guid"] = "Player-4395-0DDD0004",
			["name"] = "Delia",
			["classFile"] = "DRUID",
			["level"] = 60,
			["firstSeenAt"] = 1700000000,
			["lastSeenAt"] = 1767225600,
			["snapshots"] = 5,
		},
		["Player-4395-0DEF5678"] = {
			["guid"] = "Player-4395-0DEF5678",
			["name"] = "Brannoc",
			["classFile"] = "DRUID",
			["level"] = 60,
			["firstSeenAt"] = 1700000000,
			["lastSeenAt"] = 1699999999,
		},
		[true] = {
			["guid"] = "Player-1-0002",
			["name"] = "Two",
			["classFile"] = "DRUID",
			["level"] = 60,
			["firstSeenAt"] = 1700000000,
			["lastSeenAt"] = 1767225600,
		},
	},
	["guilds"] = {
	},
	["streams"] = {
	},
}
