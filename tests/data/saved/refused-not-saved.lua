OtherAddonDB = {
}
