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
		["loot"] = 5,
	},
}
